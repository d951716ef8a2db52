// Process entry of the tray application.
int main() { return 0; }
