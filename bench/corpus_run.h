// flbench's plain modes: the whole corpus loaded on one thread beside only reading its bytes, and the
// import of single files with the library search on and off.
#pragma once

// flbench --corpus DIR [--no-search] [--rounds N]
int RunCorpus(int argc, char** argv);
// flbench --import FILE...
int RunImports(int argc, char** argv);
// flbench --game-tree REALDATA [--folders N] [--libraries N] [--rounds N]   a single import inside a DATA
// tree of the game's shape, made of copies of the real libraries: search with a warm index, without, none
int RunGameTree(int argc, char** argv);
