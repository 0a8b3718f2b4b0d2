// A host built as the real one is: Microsoft's C++ ABI (clang in MSVC mode), no runtime library. It
// declares the plug-in class as an ordinary class with a virtual destructor and three virtual functions,
// loads the plug-in DLL, and checks every call. The exit code names the first check that failed:
//   0 all passed
//  10 the DLL does not load          11 no export CreatePlugIn      12 CreatePlugIn gives null
//  20 QueryType is not 1             21 QueryTitle is not "Freelancer CMP..."
//  22 Run(nullptr) is not -1         23 QueryType or QueryTitle changed after Run
//  24 a call left the stack unbalanced (not thiscall with the callee popping its arguments)
//  30 the heap cannot be walked, or the new object is not a block in use
//  31 destroying without bit 0 of the flags freed the memory
//  32 delete (slot 0 with bit 0 set) did not free the memory
//  90 the host's own operator delete was called
//
//   msvc_layout_host.exe [plugin.dll]      (default msFreelancerCmpImport.dll, found beside the program)

typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef unsigned char BYTE;
typedef int BOOL;
typedef void* HANDLE;

struct PROCESS_HEAP_ENTRY {
    void* lpData;
    DWORD cbData;
    BYTE cbOverhead;
    BYTE iRegionIndex;
    WORD wFlags;
    DWORD rest[4];
};
constexpr WORD kHeapEntryBusy = 0x0004;

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) char* __stdcall GetCommandLineA();
__declspec(dllimport) DWORD __stdcall GetProcessHeaps(DWORD count, HANDLE* heaps);
__declspec(dllimport) BOOL __stdcall HeapLock(HANDLE heap);
__declspec(dllimport) BOOL __stdcall HeapUnlock(HANDLE heap);
__declspec(dllimport) BOOL __stdcall HeapWalk(HANDLE heap, PROCESS_HEAP_ENTRY* entry);
}

struct msModel;

// The host SDK's view of a plug-in object.
class cMsPlugIn {
  public:
    virtual ~cMsPlugIn() {}
    virtual int QueryType() = 0;
    virtual const char* QueryTitle() = 0;
    virtual int Run(msModel* model) = 0;
};

using CreatePlugInFunction = cMsPlugIn* (*)();

void operator delete(void*) {
    ExitProcess(90);
}
void operator delete(void*, unsigned int) {
    ExitProcess(90);
}

extern "C" void* memset(void* to, int value, unsigned int count) {
    unsigned char* p = static_cast<unsigned char*>(to);
    while (count--)
        *p++ = static_cast<unsigned char>(value);
    return to;
}

namespace {

void Fail(unsigned code) {
    ExitProcess(code);
}

bool SameText(const char* a, const char* b) {
    if (!a || !b) return false;
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// 1 when address lies in a heap block in use, 0 when it lies in no block in use, -1 when no heap can be
// walked.
int BlockInUse(const void* address) {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    if (count == 0 || count > 64) return -1;
    const char* p = static_cast<const char*>(address);
    int walked = 0;
    int inUse = 0;
    for (DWORD h = 0; h < count && !inUse; ++h) {
        if (!HeapLock(heaps[h])) continue;
        PROCESS_HEAP_ENTRY entry;
        memset(&entry, 0, sizeof entry);
        while (HeapWalk(heaps[h], &entry)) {
            walked = 1;
            const char* data = static_cast<const char*>(entry.lpData);
            if ((entry.wFlags & kHeapEntryBusy) && p >= data && p < data + entry.cbData) {
                inUse = 1;
                break;
            }
        }
        HeapUnlock(heaps[h]);
    }
    return walked ? inUse : -1;
}

// Stack pointer difference across a call: zero when the callee popped exactly its arguments.
__attribute__((noinline)) int RunMeasured(cMsPlugIn* plugIn, int* drift) {
    unsigned before, after;
    __asm__ volatile("movl %%esp, %0" : "=r"(before));
    int result = plugIn->Run(nullptr);
    __asm__ volatile("movl %%esp, %0" : "=r"(after));
    *drift = int(before - after);
    return result;
}

const char* PlugInArgument(char* commandLine) {
    char* p = commandLine;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"')
            ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p) return "msFreelancerCmpImport.dll";
    if (*p == '"') {
        char* start = ++p;
        while (*p && *p != '"')
            ++p;
        *p = 0;
        return start;
    }
    char* start = p;
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    *p = 0;
    return start;
}

const char kTitle[] = "Freelancer CMP...";

} // namespace

extern "C" int HostEntry() {
    void* module = LoadLibraryA(PlugInArgument(GetCommandLineA()));
    if (!module) Fail(10);
    auto create = reinterpret_cast<CreatePlugInFunction>(GetProcAddress(module, "CreatePlugIn"));
    if (!create) Fail(11);

    cMsPlugIn* plugIn = create();
    if (!plugIn) Fail(12);
    if (plugIn->QueryType() != 1) Fail(20);
    if (!SameText(plugIn->QueryTitle(), kTitle)) Fail(21);
    int drift = 0;
    if (RunMeasured(plugIn, &drift) != -1) Fail(22);
    if (drift != 0) Fail(24);
    if (plugIn->QueryType() != 1 || !SameText(plugIn->QueryTitle(), kTitle)) Fail(23);

    // Destroying without freeing: an explicit destructor call goes through slot 0 with the flags 0.
    cMsPlugIn* kept = create();
    if (!kept) Fail(12);
    if (BlockInUse(kept) != 1) Fail(30);
    kept->~cMsPlugIn();
    if (BlockInUse(kept) != 1) Fail(31);

    if (BlockInUse(plugIn) != 1) Fail(30);
    delete plugIn;
    if (BlockInUse(plugIn) != 0) Fail(32);

    ExitProcess(0);
    return 0;
}
