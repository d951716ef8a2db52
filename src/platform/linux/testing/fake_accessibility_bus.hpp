#pragma once
// An accessibility bus of a test's own: a private bus daemon, a registry and one application whose
// tree the test describes, served from a thread with its own main loop.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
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
  std::vector<std::string> children;  // paths below "/org/a11y/atspi/accessible/"
};

// The application's tree by path ("root" is the application itself).
using FakeTree = std::map<std::string, FakeNode>;

constexpr const char* kInterfaces = R"xml(<node>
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

constexpr const char* kBase = "/org/a11y/atspi/accessible";

// The registry and one application on a private bus, answering from `tree`.
class FakeAccessibilityBus {
 public:
  struct Behaviour {
    bool collection = true;         // the application searches its tree in one call
    bool collection_hangs = false;  // ...and never answers that call
  };

  FakeAccessibilityBus(FakeTree tree, Behaviour b) : tree_(std::move(tree)), behaviour_(b) {
    address_ = session_.address();
    std::promise<void> ready;
    server_ = std::thread([this, &ready] { serve(ready); });
    ready.get_future().get();
  }
  ~FakeAccessibilityBus() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    server_.join();
  }
  const std::string& address() const { return address_; }

 private:
  void serve(std::promise<void>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    app_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
    registry_ = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
    info_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    static const GDBusSubtreeVTable subtree = {enumerate, introspect, dispatch, {}};
    g_dbus_connection_register_subtree(app_, kBase, &subtree, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this,
                                       nullptr, nullptr);
    g_dbus_connection_register_subtree(registry_, kBase, &subtree, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                       this, nullptr, nullptr);
    Variant owned(g_dbus_connection_call_sync(registry_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.a11y.atspi.Registry", 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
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

  struct Variant {
    GVariant* v;
    ~Variant() {
      if (v) g_variant_unref(v);
    }
  };

  static gchar** enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) { return g_new0(gchar*, 1); }

  static GDBusInterfaceInfo** introspect(GDBusConnection* c, const gchar*, const gchar*, const gchar* node,
                                         gpointer data) {
    auto* self = static_cast<FakeAccessibilityBus*>(data);
    GPtrArray* out = g_ptr_array_new();
    g_ptr_array_add(out, g_dbus_interface_info_ref(self->info_->interfaces[0]));
    if (c == self->app_ && node) {
      auto it = self->tree_.find(node);
      if (it != self->tree_.end() && it->second.text) g_ptr_array_add(out, g_dbus_interface_info_ref(self->info_->interfaces[1]));
      if (self->behaviour_.collection) g_ptr_array_add(out, g_dbus_interface_info_ref(self->info_->interfaces[2]));
    }
    g_ptr_array_add(out, nullptr);
    return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(out, FALSE));
  }

  static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                              const gchar* node, gpointer* out_data, gpointer data) {
    static const GDBusInterfaceVTable vtable = {method_call, get_property, nullptr, {}};
    *out_data = data;
    // The node name travels in the object path; nothing to keep.
    (void)node;
    return &vtable;
  }

  GVariant* refs(const std::vector<std::string>& paths, GDBusConnection* owner) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
    for (const auto& p : paths)
      g_variant_builder_add(&b, "(so)", g_dbus_connection_get_unique_name(owner), (std::string(kBase) + "/" + p).c_str());
    return g_variant_builder_end(&b);
  }

  const FakeNode* node_at(const gchar* path) {
    const std::string_view p(path);
    if (p.size() <= std::string_view(kBase).size() + 1) return nullptr;
    auto it = tree_.find(std::string(p.substr(std::string_view(kBase).size() + 1)));
    return it == tree_.end() ? nullptr : &it->second;
  }

  void matches(const FakeNode& n, std::vector<std::string>& out) {
    for (const auto& c : n.children) {
      const auto& child = tree_.at(c);
      if (child.role == ROLE_TEXT || child.role == ROLE_ENTRY) out.push_back(c);
      matches(child, out);
    }
  }

  static void method_call(GDBusConnection* c, const gchar*, const gchar* path, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<FakeAccessibilityBus*>(data);
    const std::string m = method;
    if (c == self->registry_) {
      // The desktop: one application.
      GVariant* list = self->refs({"root"}, self->app_);
      g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(&list, 1));
      return;
    }
    const FakeNode* n = self->node_at(path);
    if (!n) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject", "no such node");
      return;
    }
    if (m == "GetChildren") {
      GVariant* list = self->refs(n->children, self->app_);
      g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(&list, 1));
    } else if (m == "GetState") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
      g_variant_builder_add(&b, "u", static_cast<guint32>(n->states & 0xffffffffu));
      g_variant_builder_add(&b, "u", static_cast<guint32>(n->states >> 32));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(au)", &b));
    } else if (m == "GetRole") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", n->role));
    } else if (m == "GetAttributes") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
      for (const auto& [k, v] : n->attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{ss})", &b));
    } else if (m == "GetText") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", n->text->c_str()));
    } else if (m == "GetMatches") {
      if (self->behaviour_.collection_hangs) {
        self->held_.push_back(inv);  // answered only when the bus goes
        return;
      }
      std::vector<std::string> found;
      self->matches(*n, found);
      GVariant* list = self->refs(found, self->app_);
      g_dbus_method_invocation_return_value(inv, g_variant_new_tuple(&list, 1));
    }
  }

  static GVariant* get_property(GDBusConnection* c, const gchar*, const gchar* path, const gchar*, const gchar* name,
                                GError** error, gpointer data) {
    auto* self = static_cast<FakeAccessibilityBus*>(data);
    const FakeNode* n = c == self->app_ ? self->node_at(path) : nullptr;
    if (n && std::string_view(name) == "Name") return g_variant_new_string(n->name.c_str());
    if (n && std::string_view(name) == "AccessibleId" && n->accessible_id)
      return g_variant_new_string(n->accessible_id->c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", name);
    return nullptr;
  }

  tembrel::testing::SessionBus session_;
  std::string address_;
  FakeTree tree_;
  Behaviour behaviour_;
  std::thread server_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* app_ = nullptr;
  GDBusConnection* registry_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
};

}  // namespace tembrel::platform
