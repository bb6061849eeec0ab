// Entry point of the service program.
int main() { return 1; }
