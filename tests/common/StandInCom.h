// The IUnknown part of a test's stand-in for one COM interface: it answers for IUnknown and that
// interface, counts its references and deletes itself with the last one (the stand-in's destructor
// then lets go of what it holds).
#pragma once

#include <windows.h>

template <class INTERFACE> class StandInCom : public INTERFACE {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, __uuidof(INTERFACE))) {
      *object = static_cast<INTERFACE *>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
  }

 protected:
  virtual ~StandInCom() = default;

 private:
  volatile LONG refs_ = 1;
};
