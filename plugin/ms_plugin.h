// The host's plug-in interface, laid out as the host's compiler (Microsoft C++, 32-bit) lays it out.
//
// The host sees a plug-in object as a pointer to a table of four slots:
//   0  scalar deleting destructor: void* (unsigned flags); flags bit 0 set = free the object as well
//   1  int QueryType()
//   2  const char* QueryTitle()
//   3  int Run(msModel* model)
// all called with the thiscall convention (this in ECX, arguments on the stack, callee pops them).
//
// g++ cannot produce that table from a class with a virtual destructor: its ABI puts two destructor
// entries (complete and deleting) into the table, which would shift QueryType, QueryTitle and Run by one
// slot. So the base class declares no virtual destructor at all; its first virtual function takes the
// place of Microsoft's deleting destructor, with the same argument and result, and deletion goes only
// through it. Without a virtual destructor g++ puts the functions in declaration order, which on 32-bit
// Windows targets are thiscall (stated below explicitly so no flag can change it).
#pragma once

#ifdef _WIN32

struct msModel;

#if defined(__GNUC__) && !defined(_MSC_VER)
#define FL_THISCALL __attribute__((thiscall))
#else
#define FL_THISCALL __thiscall
#endif

class cMsPlugIn {
  public:
    cMsPlugIn() = default;
    cMsPlugIn(const cMsPlugIn&) = delete;
    cMsPlugIn& operator=(const cMsPlugIn&) = delete;

    // Slot 0, where Microsoft's compiler puts the scalar deleting destructor: destroys the object and,
    // with bit 0 of flags set, frees its memory. Returns this.
    virtual void* FL_THISCALL DeletingDestructor(unsigned flags) = 0;
    virtual int FL_THISCALL QueryType() = 0;
    virtual const char* FL_THISCALL QueryTitle() = 0;
    virtual int FL_THISCALL Run(msModel* model) = 0;

  protected:
    // Not virtual and not public: the host deletes through slot 0 only.
    ~cMsPlugIn() = default;
};

// The same table seen from a caller that is not the plug-in's compiler (our stand-in host): the object
// starts with a pointer to these four thiscall entries.
struct MsPlugInTable {
    void*(FL_THISCALL* deletingDestructor)(void* self, unsigned flags);
    int(FL_THISCALL* queryType)(void* self);
    const char*(FL_THISCALL* queryTitle)(void* self);
    int(FL_THISCALL* run)(void* self, msModel* model);
};

struct MsPlugInObject {
    const MsPlugInTable* table;
};

// The export, found by the host under this undecorated name.
using CreatePlugInFunction = cMsPlugIn* (*)();

#endif // _WIN32
