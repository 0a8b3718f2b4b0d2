// flbench's plain modes: the whole corpus loaded on one thread beside only reading its bytes, and the
// import of single files with the library search on and off.
#pragma once

// flbench --corpus DIR [--no-search] [--rounds N]
int RunCorpus(int argc, char** argv);
// flbench --import FILE...
int RunImports(int argc, char** argv);
