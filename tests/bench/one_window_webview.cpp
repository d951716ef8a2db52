// The smallest WebKitGTK program with one window, as the yardstick for the tray program's
// memory, start and CPU figures (scripts/memory-figures.sh and scripts/tracking-cpu-figures.sh
// build and run it). It serves the files of one folder over a scheme of its own, as the tray
// program serves its asset table, so the page's absolute paths ("/assets/...") load the same way.
// With --tick the page changes one text a second by itself, as a page showing a running clock
// does; SIGUSR1 hides the window, or shows it again, as the tray program hides its main window.
// Usage: one_window_webview [--tick] FOLDER [ROUTE]   (shows FOLDER/index.html at ROUTE, "/" by default)
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_root;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Like the tray program's scheme: a path that is no file gets the entry page.
  if (path.empty() || path.find('.') == std::string::npos) path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (path.find("..") != std::string::npos || !g_file_get_contents((g_root + path).c_str(), &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  const std::string mime_text = path.ends_with(".js") ? "text/javascript" : mime ? mime : "application/octet-stream";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_text.c_str());
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

}  // namespace

// A text that changes every second, in a corner of the page, at the size of a clock's figures.
constexpr const char* kTickScript = R"(
  addEventListener('DOMContentLoaded', () => {
    const clock = document.createElement('div');
    clock.style.cssText = 'position:fixed;right:8px;bottom:8px;font:600 40px monospace;z-index:9';
    document.body.appendChild(clock);
    let n = 0;
    setInterval(() => { clock.textContent = String(++n); }, 1000);
  });)";

static gboolean toggle_shown(gpointer window) {
  GtkWidget* w = GTK_WIDGET(window);
  if (gtk_widget_get_visible(w)) gtk_widget_hide(w);
  else gtk_widget_show(w);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  const bool tick = argc > 1 && std::strcmp(argv[1], "--tick") == 0;
  if (tick) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--tick] FOLDER [ROUTE]\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  // The same renderer choice as the tray program makes under Xvfb.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "one-window");
  gtk_window_set_default_size(GTK_WINDOW(window), 410, 580);
  // The interface expects the tray program's bridge; a stub that answers every call with null
  // lets the page come to rest instead of retrying failures.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* stub = webkit_user_script_new(
      "window.__TEMBREL__ = Object.freeze({invoke: () => Promise.resolve(null), listen: () => () => {}});",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, stub);
  webkit_user_script_unref(stub);
  if (tick) {
    WebKitUserScript* ticking = webkit_user_script_new(kTickScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, ticking);
    webkit_user_script_unref(ticking);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string uri = std::string("bench://localhost") + (argc > 2 ? argv[2] : "/");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  g_unix_signal_add(SIGUSR1, &toggle_shown, window);
  gtk_main();
  return 0;
}
