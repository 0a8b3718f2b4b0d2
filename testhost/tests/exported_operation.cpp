// An operation of the host library's name exported by the test program itself, to show that binding takes
// each name from the first module of the process that exports it (the program comes first).
extern "C" __declspec(dllexport) int msModel_AddMesh(void*) {
    return 4242;
}
