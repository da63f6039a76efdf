// The library that compiles the precompiled headers the libraries and programs reuse.
