// The program that compiles the precompiled headers other programs reuse.
int main() { return 0; }
