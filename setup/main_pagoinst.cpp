// Entry point of the setup tool.
int main() {
  return 0;
}
