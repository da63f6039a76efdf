// The program that compiles the precompiled headers the test programs reuse.
int main() { return 0; }
