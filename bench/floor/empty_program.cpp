// The start-up floor: a C++ program that loads the shared libraries the core
// links and does nothing else.
int main() { return 0; }
