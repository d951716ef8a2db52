#pragma once
// An accessibility bus of a test's own: a private bus daemon, a registry and one application whose
// tree the test describes, served from a thread with its own main loop. It counts what it is
// asked, and it can answer as a hostile or a slow program would.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/atspi_protocol.hpp"
#include "tests/support/session_bus.hpp"

namespace tembrel::platform {

using namespace linux_impl::atspi;

struct FakeNode {
  guint32 role = ROLE_PANEL;
  std::string name;
  std::uint64_t states = 0;
  std::optional<std::string> accessible_id;  // nothing: the property is refused
  std::map<std::string, std::string> attributes;
  std::optional<std::string> text;  // nothing: no text interface
  std::vector<std::string> children;  // names of objects right below "/org/a11y/atspi/accessible/"
};

// The application's tree by path ("root" is the application itself).
using FakeTree = std::map<std::string, FakeNode>;

inline constexpr const char* kBase = "/org/a11y/atspi/accessible";

class FakeAccessibilityBus {
 public:
  struct Behaviour {
    bool collection = true;         // the application searches its tree in one call
    bool collection_hangs = false;  // ...and never answers that call
    std::chrono::milliseconds reply_delay{0};  // every answer, the registry's too, this late
    std::size_t flood_matches = 0;  // a search answers this many objects, whatever was asked
    std::size_t flood_text = 0;     // a text is this many bytes, whatever range was asked
    // Answers of another type than asked for, named by what they answer: a method ("GetRole",
    // "GetChildren", ...), a property ("Name", "AccessibleId") or "Registry" (its list of
    // applications).
    std::set<std::string> mistyped;
    bool departed_application = false;  // the registry lists an application that left the bus first
  };

  FakeAccessibilityBus(FakeTree tree, Behaviour b);
  ~FakeAccessibilityBus();
  FakeAccessibilityBus(const FakeAccessibilityBus&) = delete;
  FakeAccessibilityBus& operator=(const FakeAccessibilityBus&) = delete;

  const std::string& address() const { return address_; }

  // Replaces (or, given nothing, removes) one object of the tree while the bus runs.
  void set_node(const std::string& path, std::optional<FakeNode> node);

  // Calls the application answered, and the objects it looked at for them (its own searches
  // included), since the last reset.
  int calls() const;
  std::size_t objects_visited() const;
  void reset_counts();

 private:
  struct Variant {
    GVariant* v;
    ~Variant() {
      if (v) g_variant_unref(v);
    }
  };

  void serve(std::promise<void>& ready);
  static gchar** enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer);
  static GDBusInterfaceInfo** introspect(GDBusConnection* c, const gchar*, const gchar*, const gchar* node,
                                         gpointer data);
  static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar*, gpointer* out_data, gpointer data);
  // Property reads come here too (no getter is given), so that they can be answered late.
  static void method_call(GDBusConnection* c, const gchar*, const gchar* path, const gchar* iface,
                          const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data);

  GVariant* refs(const std::vector<std::string>& paths) const;
  GVariant* answer(const std::string& method, const FakeNode& n, GVariant* params);
  // `right`, unless `what` is answered with another type: then that, and `right` is dropped.
  GVariant* typed(const std::string& what, GVariant* right) const;
  std::vector<std::string> search(const FakeNode& from, GVariant* params);
  void reply(GDBusMethodInvocation* inv, GVariant* value);
  const FakeNode* node_at(const gchar* path);

  tembrel::testing::SessionBus session_;
  std::string address_;
  Behaviour behaviour_;
  std::thread server_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* app_ = nullptr;
  GDBusConnection* registry_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GVariant* flood_ = nullptr;  // made once, before serving
  GVariant* flood_text_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;

  mutable std::mutex mu_;  // the tree and the counts, between the test and the server thread
  FakeTree tree_;
  int calls_ = 0;
  std::set<std::string> visited_;
};


constexpr const char* kFakeInterfaces = R"xml(<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <property name="Name" type="s" access="read"/>
    <property name="AccessibleId" type="s" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Collection">
    <method name="GetMatches">
      <arg direction="in" type="(aiia{ss}iaiiasib)"/><arg direction="in" type="u"/><arg direction="in" type="i"/>
      <arg direction="in" type="b"/><arg direction="out" type="a(so)"/>
    </method>
  </interface>
</node>)xml";

inline FakeAccessibilityBus::FakeAccessibilityBus(FakeTree tree, Behaviour b) : behaviour_(b), tree_(std::move(tree)) {
  address_ = session_.address();
  if (b.flood_matches) {
    std::vector<std::string> many(b.flood_matches);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = "flood" + std::to_string(i);
    flood_ = g_variant_ref_sink(refs(many));
  }
  if (b.flood_text) flood_text_ = g_variant_ref_sink(g_variant_new_string(std::string(b.flood_text, 'x').c_str()));
  std::promise<void> ready;
  server_ = std::thread([this, &ready] { serve(ready); });
  ready.get_future().get();
}

inline FakeAccessibilityBus::~FakeAccessibilityBus() {
  g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
  server_.join();
  if (flood_) g_variant_unref(flood_);
  if (flood_text_) g_variant_unref(flood_text_);
}

inline void FakeAccessibilityBus::set_node(const std::string& path, std::optional<FakeNode> node) {
  std::lock_guard lock(mu_);
  if (node) tree_[path] = std::move(*node);
  else tree_.erase(path);
}

inline int FakeAccessibilityBus::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

inline std::size_t FakeAccessibilityBus::objects_visited() const {
  std::lock_guard lock(mu_);
  return visited_.size();
}

inline void FakeAccessibilityBus::reset_counts() {
  std::lock_guard lock(mu_);
  calls_ = 0;
  visited_.clear();
}

inline void FakeAccessibilityBus::serve(std::promise<void>& ready) {
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  app_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
  registry_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
  info_ = g_dbus_node_info_new_for_xml(kFakeInterfaces, nullptr);
  static const GDBusSubtreeVTable subtree = {enumerate, introspect, dispatch, {}};
  for (auto* c : {app_, registry_}) {
    g_dbus_connection_register_subtree(c, kBase, &subtree, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this,
                                       nullptr, nullptr);
  }
  Variant owned{g_dbus_connection_call_sync(registry_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.a11y.atspi.Registry", 0u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr)};
  ready.set_value();
  g_main_loop_run(loop_);
  for (auto* inv : held_) g_dbus_method_invocation_return_dbus_error(inv, "org.test.Gone", "gone");
  g_object_unref(app_);
  g_object_unref(registry_);
  g_dbus_node_info_unref(info_);
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
}

inline gchar** FakeAccessibilityBus::enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  return g_new0(gchar*, 1);
}

inline GDBusInterfaceInfo** FakeAccessibilityBus::introspect(GDBusConnection* c, const gchar*, const gchar*,
                                                            const gchar* node, gpointer data) {
  auto* self = static_cast<FakeAccessibilityBus*>(data);
  GPtrArray* out = g_ptr_array_new();
  g_ptr_array_add(out, g_dbus_interface_info_ref(self->info_->interfaces[0]));
  if (c == self->app_ && node) {
    bool text = self->behaviour_.flood_text > 0;
    {
      std::lock_guard lock(self->mu_);
      auto it = self->tree_.find(node);
      text = text || (it != self->tree_.end() && it->second.text);
    }
    if (text) g_ptr_array_add(out, g_dbus_interface_info_ref(self->info_->interfaces[1]));
    if (self->behaviour_.collection) g_ptr_array_add(out, g_dbus_interface_info_ref(self->info_->interfaces[2]));
  }
  g_ptr_array_add(out, nullptr);
  return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(out, FALSE));
}

inline const GDBusInterfaceVTable* FakeAccessibilityBus::dispatch(GDBusConnection*, const gchar*, const gchar*,
                                                                 const gchar*, const gchar*, gpointer* out_data,
                                                                 gpointer data) {
  static const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};
  *out_data = data;
  return &vtable;
}

inline GVariant* FakeAccessibilityBus::refs(const std::vector<std::string>& paths) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
  const gchar* owner = app_ ? g_dbus_connection_get_unique_name(app_) : ":0.0";
  for (const auto& p : paths) g_variant_builder_add(&b, "(so)", owner, (std::string(kBase) + "/" + p).c_str());
  return g_variant_builder_end(&b);
}

inline const FakeNode* FakeAccessibilityBus::node_at(const gchar* path) {
  const std::string_view p(path);
  if (p.size() <= std::string_view(kBase).size() + 1) return nullptr;
  const std::string key(p.substr(std::string_view(kBase).size() + 1));
  auto it = tree_.find(key);
  if (it == tree_.end()) return nullptr;
  visited_.insert(key);
  return &it->second;
}

// As the toolkits' bridge searches: the objects below `from` in tree order, those whose role the
// rule names, up to the count asked for (0: all); with `traverse` off, the children alone.
inline std::vector<std::string> FakeAccessibilityBus::search(const FakeNode& from, GVariant* params) {
  Variant rule{g_variant_get_child_value(params, 0)};
  Variant role_set{g_variant_get_child_value(rule.v, 4)};
  gsize n = 0;
  const auto* words = static_cast<const gint32*>(g_variant_get_fixed_array(role_set.v, &n, sizeof(gint32)));
  auto wanted = [&](guint32 role) {
    return role / 32 < n && (static_cast<guint32>(words[role / 32]) >> (role % 32)) & 1u;
  };
  gint32 count = 0;
  gboolean traverse = TRUE;
  g_variant_get_child(params, 2, "i", &count);
  g_variant_get_child(params, 3, "b", &traverse);
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::vector<std::pair<const FakeNode*, std::size_t>> stack = {{&from, 0}};
  while (!stack.empty() && !(count > 0 && out.size() >= static_cast<std::size_t>(count))) {
    auto& [node, next] = stack.back();
    if (next >= node->children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& path = node->children[next++];
    auto it = tree_.find(path);
    if (it == tree_.end() || !seen.insert(path).second) continue;
    visited_.insert(path);
    if (wanted(it->second.role)) out.push_back(path);
    if (traverse) stack.push_back({&it->second, 0});
  }
  return out;
}

inline GVariant* FakeAccessibilityBus::typed(const std::string& what, GVariant* right) const {
  if (!behaviour_.mistyped.contains(what)) return right;
  if (right) g_variant_unref(g_variant_ref_sink(right));
  // A property's value comes boxed, so the box is right and what it holds is not; a method's
  // answer is a string where it is not one, else a number.
  if (what == "Name" || what == "AccessibleId") return g_variant_new("(v)", g_variant_new_int32(7));
  return what == "GetText" ? g_variant_new("(u)", 7u) : g_variant_new("(s)", "wrong");
}

inline GVariant* FakeAccessibilityBus::answer(const std::string& m, const FakeNode& n, GVariant* params) {
  if (m == "GetChildren") {
    GVariant* list = refs(n.children);
    return g_variant_new_tuple(&list, 1);
  }
  if (m == "GetState") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
    g_variant_builder_add(&b, "u", static_cast<guint32>(n.states & 0xffffffffu));
    g_variant_builder_add(&b, "u", static_cast<guint32>(n.states >> 32));
    return g_variant_new("(au)", &b);
  }
  if (m == "GetRole") return g_variant_new("(u)", n.role);
  if (m == "GetAttributes") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [k, v] : n.attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
    return g_variant_new("(a{ss})", &b);
  }
  if (m == "GetText") {
    if (flood_text_) return g_variant_new_tuple(&flood_text_, 1);
    gint32 start = 0, end = -1;
    g_variant_get(params, "(ii)", &start, &end);
    const std::string& t = n.text.value_or("");
    const auto from = std::min<std::size_t>(static_cast<std::size_t>(std::max(start, 0)), t.size());
    const auto to = end < 0 ? t.size() : std::min<std::size_t>(static_cast<std::size_t>(end), t.size());
    return g_variant_new("(s)", t.substr(from, to > from ? to - from : 0).c_str());
  }
  if (m == "GetName") return g_variant_new("(v)", g_variant_new_string(n.name.c_str()));
  if (m == "GetAccessibleId") {
    return n.accessible_id ? g_variant_new("(v)", g_variant_new_string(n.accessible_id->c_str())) : nullptr;
  }
  if (m == "GetMatches") {
    if (flood_) return g_variant_new_tuple(&flood_, 1);
    GVariant* list = refs(search(n, params));
    return g_variant_new_tuple(&list, 1);
  }
  return nullptr;
}

// Sent as a plain reply message: the library would check a reply's type against the interface and
// send nothing at all for a wrong one.
inline void send_reply(GDBusMethodInvocation* inv, GVariant* value) {
  GDBusMessage* m = g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(inv));
  g_dbus_message_set_body(m, value);
  g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(inv), m, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                 nullptr, nullptr);
  g_object_unref(m);
  g_object_unref(inv);
}

inline void FakeAccessibilityBus::reply(GDBusMethodInvocation* inv, GVariant* value) {
  if (behaviour_.reply_delay.count() == 0) {
    send_reply(inv, value);
    return;
  }
  struct Late {
    GDBusMethodInvocation* inv;
    GVariant* value;
  };
  GSource* later = g_timeout_source_new(static_cast<guint>(behaviour_.reply_delay.count()));
  g_source_set_callback(later, [](gpointer data) -> gboolean {
    auto* l = static_cast<Late*>(data);
    send_reply(l->inv, l->value);
    g_variant_unref(l->value);
    delete l;
    return G_SOURCE_REMOVE;
  }, new Late{inv, g_variant_ref_sink(value)}, nullptr);
  g_source_attach(later, context_);
  g_source_unref(later);
}

inline void FakeAccessibilityBus::method_call(GDBusConnection* c, const gchar*, const gchar* path, const gchar* iface,
                                              const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                                              gpointer data) {
  auto* self = static_cast<FakeAccessibilityBus*>(data);
  std::string m = method;
  std::string what = method;  // as Behaviour::mistyped names it
  if (std::string_view(iface) == "org.freedesktop.DBus.Properties") {
    const gchar* name = nullptr;
    g_variant_get_child(params, 1, "&s", &name);
    what = name;
    m = std::string("Get") + name;  // GetName, GetAccessibleId
  }
  if (c == self->registry_) {
    // The desktop: one application, after one that left the bus if so told (no connection has
    // its name any more).
    GVariantBuilder apps;
    g_variant_builder_init(&apps, G_VARIANT_TYPE("a(so)"));
    const std::string root = std::string(kBase) + "/root";
    if (self->behaviour_.departed_application) g_variant_builder_add(&apps, "(so)", ":1.999999", root.c_str());
    g_variant_builder_add(&apps, "(so)", g_dbus_connection_get_unique_name(self->app_), root.c_str());
    GVariant* list = g_variant_builder_end(&apps);
    self->reply(inv, self->typed("Registry", g_variant_new_tuple(&list, 1)));
    return;
  }
  if (m == "GetMatches" && self->behaviour_.collection_hangs) {
    self->held_.push_back(inv);  // answered only when the bus goes
    return;
  }
  GVariant* value = nullptr;
  {
    std::lock_guard lock(self->mu_);
    ++self->calls_;
    if (const FakeNode* n = self->node_at(path)) value = self->typed(what, self->answer(m, *n, params));
  }
  if (!value) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject", "no such answer");
    return;
  }
  self->reply(inv, value);
}

}  // namespace tembrel::platform
