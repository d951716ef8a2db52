#include "app/session/wiring.hpp"

#include "app/settings_manifest/settings_manifest.hpp"
#include "shell/events.hpp"

namespace tembrel::app::session {

namespace {

std::expected<void, std::string> shell_to_text(const shell::ShellResult<void>& r) {
  if (!r) return std::unexpected(r.error().message);
  return {};
}

}  // namespace

AccountEnv account_env(const shell::AppHandle& app, const AccountWiring& w) {
  AccountEnv e;
  e.cells = w.cells;
  e.api = w.api;
  e.pool = app.try_state<db::Pool>();
  e.store = w.token_store.get();
  e.clock = w.clock;
  e.signed_in = app.try_state<state::SignedIn>();
  e.timer = app.try_state<timer::TimerHandle>();
  e.runtime_settings = app.try_state<db::models::RuntimeSettings>();
  e.active_org = app.try_state<state::ActiveSettingsOrgId>();
  e.emit_all = [app](std::string_view event, const nlohmann::json& payload) {
    (void)app.emit(event, shell::JsonValue(payload));
  };
  if (w.show_start_window) e.show_start_window = [app, f = w.show_start_window] { f(app); };
  if (auto autostart = app.autostart()) {
    e.autostart_enable = [autostart] { return shell_to_text(autostart->enable()); };
    e.autostart_disable = [autostart] { return shell_to_text(autostart->disable()); };
  }
  if (auto folders = w.folders) {
    e.save_autostart_pref = [folders, writes = w.settings_writes, clock = w.clock](bool enabled) {
      (void)settings_manifest::update_settings_manifest(
          *writes, *folders, [&](settings_manifest::SettingsManifest& m) { m.client.autostart_enabled = enabled; },
          *clock);
    };
    e.save_active_profile = [folders, writes = w.settings_writes,
                             clock = w.clock](const std::optional<db::models::User>& u) {
      return app::settings_manifest::save_active_profile(*writes, *folders, u, *clock);
    };
  }
  e.refresh_projects = w.refresh_projects;
  return e;
}

auth::SignInEnvironment sign_in_env(const shell::AppHandle& app, const AccountWiring& w) {
  auth::SignInEnvironment s;
  s.api = w.api;
  s.web_base_url = w.web_base_url;
  s.timers = w.timers;
  s.pending = app.try_state<auth::BrowserSignInState>();
  s.open_url = [app](const std::string& url) -> std::expected<void, std::string> {
    auto opener = app.url_opener();
    if (!opener) return std::unexpected(std::string("the URL opener is not available"));
    return shell_to_text(opener->open_url(url));
  };
  s.emit_sign_in_url = [app](const std::string& url) {
    (void)app.emit(shell::events::kBrowserSignInUrl, shell::JsonValue{{"url", url}});
  };
  auto env = std::make_shared<AccountEnv>(account_env(app, w));
  s.complete_login = [env](api::auth::LoginResponse login) { return complete_login(std::move(login), *env); };
  s.on_signed_in = [app, env](const db::models::User&) {
    if (env->signed_in) env->signed_in->set(true);
    if (env->show_start_window) env->show_start_window();
    (void)app.emit_to("main", shell::events::kUserUpdated, shell::JsonValue(nullptr));
  };
  return s;
}

util::runtime::Task<std::expected<nlohmann::ordered_json, nlohmann::ordered_json>> cmd_sign_in_with_browser(
    shell::AppHandle app, AccountWiring wiring) {
  auto env = sign_in_env(app, wiring);
  if (!env.pending || !env.timers) {
    co_return std::unexpected(
        auth::refuse_already_in_progress("the sign-in state is not available").to_json());
  }
  // Signing in is the member's own act: a keyring they declined to unlock earlier may ask again.
  const auto* store = account_env(app, wiring).store;
  if (store) store->request_unlock();
  auto user = co_await auth::sign_in_with_browser(std::move(env));
  if (!user) {
    auto refusal = user.error().to_json();
    // A session that could not be kept because of the keyring says where the keyring stands, so
    // the screen can name the cause (trying again cannot help without a keyring).
    if (store && user.error().reason == auth::SignInReason::SESSION_STORE_FAILED) {
      if (const auto state = store->keyring_state(); state != platform::KeyringState::unlocked)
        refusal["keyring"] = std::string(platform::keyring_state_name(state));
    }
    co_return std::unexpected(std::move(refusal));
  }
  co_return serialize_user(*user);
}

}  // namespace tembrel::app::session
