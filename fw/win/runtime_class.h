// Run-time class information: each class names itself and its base, so an object can tell whether it
// is of a given class or derived from it.
#pragma once

// Links each class to its base through a static record. GetRuntimeClass returns the record of an
// object's actual class, and IsKindOf follows the links from there up to CObject, whose null base
// ends the chain. DECLARE_DYNAMIC goes into the class body, IMPLEMENT_DYNAMIC into one source
// file.
struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;

    // Records are compared by address, not by name, and a class counts as derived from itself.
    bool IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base) return true;
        return false;
    }
};

class CObject {
  public:
    virtual ~CObject() = default;
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
};

inline const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

#define RUNTIME_CLASS(cls) (&cls::class##cls)

// Leaves the access at public for the members that follow it.
#define DECLARE_DYNAMIC(cls)                                                                                 \
  public:                                                                                                    \
    static const CRuntimeClass class##cls;                                                                   \
    const CRuntimeClass* GetRuntimeClass() const override {                                                  \
        return &class##cls;                                                                                  \
    }

#define IMPLEMENT_DYNAMIC(cls, base) const CRuntimeClass cls::class##cls = {#cls, RUNTIME_CLASS(base)};
