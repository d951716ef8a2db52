// Process entry of the tray application.
#include "app/run.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main() {
  return tembrel::app::run_program([] { return tembrel::shell::gtk::make_gtk_backend(); });
}
