#include "shell/gtk/web_view.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/durable_file.hpp"
#include "shell/app_url.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk/main_loop.hpp"
#include "util/log.hpp"

namespace tembrel::shell::gtk {

namespace {
// A text as a GVariant string, which must be UTF-8: a text that is not has its faults replaced.
GVariant* utf8_variant(std::string_view text) {
  if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return g_variant_new_string(std::string(text).c_str());
  return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// Hands the page an event or an answer through the one fixed script text, the texts as its
// arguments: the engine compiles that function once, whereas a script with the texts written into
// it would be a new script to compile, and memory to keep, for every delivery. Deliveries leave in
// the order they are made here and run in that order in the page.
void deliver(WebKitWebView* view, std::string_view kind, std::string_view name, std::string_view payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(std::string(kind).c_str()));
  g_variant_builder_add(&args, "{sv}", "name", utf8_variant(name));
  g_variant_builder_add(&args, "{sv}", "payload", utf8_variant(payload));
  webkit_web_view_call_async_javascript_function(view, kBridgeDeliverBody.data(),
                                                 static_cast<gssize>(kBridgeDeliverBody.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace

WebViews::WebViews(const BackendLink& link, const GtkShellOptions& options, const WindowTable& table, MainLoop& loop)
    : link_(link), options_(options), table_(table), loop_(loop) {}

WebViews::~WebViews() {
  for (guint id : idle_loads_) g_source_remove(id);
  if (web_context_) g_object_unref(web_context_);
}

void WebViews::setup_context() {
  if (web_context_) return;
  // The engine makes its folders with the umask's modes; they hold the pages' stored data and
  // caches, so they are made private first.
  for (const std::string* dir : {&options_.web_data_dir, &options_.web_cache_dir}) {
    if (dir->empty()) continue;
    const std::filesystem::path path(*dir);
    auto made = platform::make_private_dir(path.parent_path());  // the program's own folder
    if (made) made = platform::make_private_dir(path);
    if (!made) log::warn(kLogTarget, "the web view's folder {} is not private: {}", *dir, made.error().text);
  }
  if (!options_.web_data_dir.empty() && !options_.web_cache_dir.empty()) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory", options_.web_cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    // Without folders of the program's own the engine would pick its own places: it keeps
    // nothing on disk instead.
    web_context_ = webkit_web_context_new_ephemeral();
  }
  // A handful of small local pages: no memory cache worth keeping.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme, &WebViews::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
}

bool WebViews::add_view(Win* w) {
  w->views = this;
  w->ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  std::string signal = fmt::format("script-message-with-reply-received::{}", kBridgeHandlerName);
  g_signal_connect(w->ucm, signal.c_str(), G_CALLBACK(&WebViews::on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, std::string(kBridgeHandlerName).c_str(), nullptr);

  // Every view after the first is related to it, so all windows share one web process (and,
  // through the one context, one network process) instead of one process per window.
  WebKitWebView* related = related_view();
  w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", w->ucm, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                   "user-content-manager", w->ucm, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  // Pages are the program's own and never go back: keep no previous page alive after a
  // navigation (the parked idle page, for one).
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&WebViews::on_decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&WebViews::on_load_changed), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }), nullptr);
  if (w->options.background_color) {
    const auto& c = *w->options.background_color;
    GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(w->view, &rgba);
  }
  return related != nullptr;
}

void WebViews::release_view(Win* w) {
  // No message of the page reaches a window record that is gone.
  g_signal_handlers_disconnect_by_data(w->ucm, w);
  webkit_user_content_manager_unregister_script_message_handler(w->ucm, std::string(kBridgeHandlerName).c_str());
  g_object_unref(w->ucm);
}

void WebViews::load_deferred(Win* w) {
  if (!w->deferred_url) return;
  const std::string url = std::move(*w->deferred_url);
  w->deferred_url.reset();
  webkit_web_view_load_uri(w->view, url.c_str());
}

void WebViews::load_when_idle(const std::string& label) {
  auto* job = new std::pair<WebViews*, std::string>(this, label);
  idle_loads_.push_back(g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<std::pair<WebViews*, std::string>*>(p);
        std::erase(j->first->idle_loads_, g_source_get_id(g_main_current_source()));
        if (Win* w = j->first->table_.find(j->second)) load_deferred(w);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::pair<WebViews*, std::string>*>(p); }));
}

ShellResult<std::string> WebViews::url(std::string_view label) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  if (w->deferred_url) return *w->deferred_url;
  const char* uri = webkit_web_view_get_uri(w->view);
  return std::string(uri ? uri : "");
}

ShellResult<void> WebViews::navigate(std::string_view label, std::string_view url) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  if (!is_app_url(url)) return shell_error(fmt::format("refused to load {}: not a page of the program's own", url));
  w->deferred_url.reset();
  w->quiet_load = false;
  w->scripts_after_load.clear();  // they were meant for the page this load replaces
  webkit_web_view_load_uri(w->view, std::string(url).c_str());
  return {};
}

ShellResult<void> WebViews::eval(std::string_view label, std::string_view script) {
  Win* w = table_.find(label);
  if (!w) return window_not_found(label);
  if (w->deferred_url || !w->scripts_after_load.empty()) {
    // The script belongs to the window's own page (it may well navigate it): load that first.
    w->scripts_after_load.emplace_back(script);
    if (w->deferred_url) w->quiet_load = true;
    load_deferred(w);
    return {};
  }
  run_script(w, script);
  return {};
}

void WebViews::run_script(Win* w, std::string_view script) {
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

ShellResult<void> WebViews::emit(std::optional<std::string> target, std::string_view event, const JsonValue& payload) {
  std::string payload_text;  // made for the first page that hears the event
  for (auto& [label, w] : table_.by_label()) {
    if (target && *target != label) continue;
    if (!w->listened.contains(event) && !w->listened.contains("*")) continue;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (uri == nullptr || !is_app_url(uri)) continue;  // events are for the program's own pages only
    if (payload_text.empty()) payload_text = payload.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    deliver(w->view, "event", event, payload_text);
  }
  return {};
}

void WebViews::set_listening(std::string_view label, std::string_view event, bool listening) {
  Win* w = table_.find(label);
  if (!w) return;
  if (listening) w->listened.emplace(event);
  else if (auto e = w->listened.find(event); e != w->listened.end()) w->listened.erase(e);
}

// A live view to relate a new one to, or none for the first.
WebKitWebView* WebViews::related_view() const {
  for (const auto& label : table_.order())
    if (Win* w = table_.find(label); w && w->view) return w->view;
  return nullptr;
}

// --- signal handlers ---

void WebViews::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<WebViews*>(self_ptr);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!is_app_url(uri) || self->link_.context == nullptr || !self->link_.context->assets) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not a page of this program");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto served = serve_asset(*self->link_.context->assets, path ? path : "/");
  if (!served) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* bytes_vec = new std::vector<std::uint8_t>(std::move(served->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(bytes_vec->data(), bytes_vec->size(),
                                             [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes_vec);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The message is read at once and nothing of the engine's is kept: the script engine of this
// process drops the context it reads messages into once that has been unused for a while, and a
// reply made later in a context it has dropped damages its memory (it takes the reply's text into
// the context it uses by then, and the text goes with the dropped one). So the message's own
// reply is the engine's automatic empty one, sent as this returns, and the answer goes to the page
// through the same script as the events when it is ready, if that page is still there.
gboolean WebViews::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply*,
                                     gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  WebViews* self = w->views;
  std::string body;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    body = s ? s : "";
    g_free(s);
  }
  const char* uri = webkit_web_view_get_uri(w->view);
  PageMessage msg{w->label, uri != nullptr && is_app_url(uri), std::move(body), self->answer_to(*w)};
  if (self->link_.events) self->link_.events->on_page_message(std::move(msg));
  return TRUE;
}

std::function<void(std::string)> WebViews::answer_to(const Win& w) {
  return [views = std::weak_ptr<WebViews*>(self_), label = w.label, page = w.page](std::string text) {
    auto self = views.lock();
    Win* asker = self ? (*self)->table_.find(label) : nullptr;
    // The window closed, or another page took its place: the answer is owed to no one.
    if (asker == nullptr || asker->page != page) return;
    deliver(asker->view, "answer", "", text);
  };
}

gboolean WebViews::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Another origin never gets a window of ours (nor, through it, the bridge).
  log::warn(kLogTarget, "refused navigation of window {} to {}", w->label, uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebViews::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer w_ptr) {
  auto* w = static_cast<Win*>(w_ptr);
  const BackendLink& link = w->views->link_;
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->listened.clear();  // the new page listens anew
    w->page = ++w->views->pages_;
  }
  if (event == WEBKIT_LOAD_STARTED) {
    if (w->quiet_load || !link.events) return;
    WindowEvent started(WindowEventKind::PageLoadStarted);
    link.events->on_window_event(w->label, started);
    return;
  }
  if (event == WEBKIT_LOAD_FINISHED) w->views->loop_.release_freed_memory_later();
  if (event == WEBKIT_LOAD_FINISHED && !w->scripts_after_load.empty()) {
    auto scripts = std::move(w->scripts_after_load);
    w->scripts_after_load.clear();
    const bool quiet = std::exchange(w->quiet_load, false);
    for (const auto& script : scripts) run_script(w, script);
    if (quiet) return;
  }
  if (event != WEBKIT_LOAD_FINISHED || !link.events) return;
  WindowEvent ev(WindowEventKind::PageLoaded);
  link.events->on_window_event(w->label, ev);
}

}  // namespace tembrel::shell::gtk
