// COM and OLE Automation calls of the simulated PC.
#include "sim/wmi/com_runtime.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/win/com.h"
#include "platform/win/com_constants.h"
#include "platform/win/unique.h"
#include "sim/wmi/com_object.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/wmi/service.h"

namespace sim {

namespace {

// The COM bookkeeping of the current simulated machine. The string and array helpers below record
// each live allocation here, so every free can be checked against what was handed out.
ComState& Com() { return Current().com; }

}  // namespace

// Takes apart an array made by CreateBstrArray in reverse order: each non-null element through
// SysFreeString, then the element block, then the header's entry in liveArrays, then the header
// storage. The element count comes from rgsabound[cDims - 1], the slot CreateBstrArray fills with
// items.size().
void DestroyBstrArray(win::SAFEARRAY* array) {
    auto* data = static_cast<win::BSTR*>(array->pvData);
    std::size_t count = array->rgsabound[array->cDims - 1].cElements;
    for (std::size_t i = 0; i < count; ++i)
        if (data[i] != nullptr) win::SysFreeString(data[i]);
    delete[] data;
    Com().liveArrays.erase(array);
    ::operator delete(array);
}

bool HasBlanket(const ComIdentity& object) { return object.blanketSet; }

// Lays out kBstrPrefixUnits units of length prefix, then the text, then a terminating zero. The
// prefix holds the length in bytes, e.g. u"abc" stores 6. The pointer returned is past the prefix,
// and SysStringLen and SysFreeString step back from it. liveBstrs records the block start, and the
// unique_ptr frees the block if that insert throws.
win::BSTR AllocBstr(std::u16string_view text) {
    std::unique_ptr<char16_t[]> block(new char16_t[kBstrPrefixUnits + text.size() + 1]);
    std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * 2);
    std::memcpy(block.get(), &bytes, sizeof bytes);
    std::memcpy(block.get() + kBstrPrefixUnits, text.data(), text.size() * 2);
    block[kBstrPrefixUnits + text.size()] = 0;
    Com().liveBstrs.insert(block.get());
    return block.release() + kBstrPrefixUnits;
}

// Items that are nullopt stay as null elements. A dims of 0 is treated as 1. Every extra dimension
// gets one element at lowerBound, and dimension 1 holds all the items. For example, 3 items with
// lowerBound 0 and dims 1 give rgsabound[0] = {3, 0}, so the valid indices are 0 to 2.
win::SAFEARRAY* CreateBstrArray(const std::vector<std::optional<std::u16string>>& items,
                                win::LONG lowerBound, win::USHORT dims) {
    if (dims == 0) dims = 1;
    // Built in full before it counts as live; a failure part way frees what was made.
    std::unique_ptr<win::BSTR[]> data(new win::BSTR[items.size() + 1]());
    win::ScopeExit freeElements([&] {
        for (std::size_t i = 0; i < items.size(); ++i) win::SysFreeString(data[i]);
    });
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i]) data[i] = AllocBstr(*items[i]);
    struct FreeBlock {
        void operator()(win::SAFEARRAY* a) const { ::operator delete(a); }
    };
    // The SAFEARRAY header already holds one bound inline, so each dimension past the first adds
    // one SAFEARRAYBOUND, e.g. dims 2 adds one.
    std::size_t size = sizeof(win::SAFEARRAY) + (dims - 1) * sizeof(win::SAFEARRAYBOUND);
    std::unique_ptr<win::SAFEARRAY, FreeBlock> array(static_cast<win::SAFEARRAY*>(::operator new(size)));
    std::memset(array.get(), 0, size);
    array->cDims = dims;
    array->cbElements = sizeof(win::BSTR);
    // The bounds are stored last dimension first: rgsabound[cDims - 1] is dimension 1.
    for (win::USHORT d = 0; d < dims; ++d) array->rgsabound[d] = {1, lowerBound};
    array->rgsabound[dims - 1].cElements = static_cast<win::ULONG>(items.size());
    array->pvData = data.get();
    // This insert is the last step that can throw. Only after it do the guards stand down and the
    // caller take ownership of the header, the element block and the strings.
    Com().liveArrays.insert(array.get());
    freeElements.dismiss();
    data.release();
    return array.release();
}

}  // namespace sim

namespace win {

// Tracks nested initialization per thread. The first call on a thread returns S_OK and later ones
// return S_FALSE. A call asking for the other threading model while the depth is above 0 gets
// RPC_E_CHANGED_MODE and is not counted. Any flags without COINIT_APARTMENTTHREADED count as
// multithreaded.
HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        auto& machine = sim::Current();
        if (auto f = machine.faults.Hit("CoInitializeEx")) return static_cast<HRESULT>(f->code);
        if (reserved != nullptr) return E_INVALIDARG;
        bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
        auto& apartment = machine.com.apartments[std::this_thread::get_id()];
        if (apartment.depth > 0 && apartment.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
        apartment.multithreaded = multithreaded;
        apartment.depth++;
        machine.com.initializeCalls++;
        return apartment.depth == 1 ? S_OK : S_FALSE;
    });
}

// Undoes one level of CoInitializeEx on this thread. With no matching level it only bumps
// unbalancedUninitialize. The thread's apartment entry stays in the map at depth 0.
void CoUninitialize() {
    sim::NoThrowCall([&] {
        auto& com = sim::Current().com;
        auto it = com.apartments.find(std::this_thread::get_id());
        if (it == com.apartments.end() || it->second.depth == 0) {
            com.unbalancedUninitialize++;
            return;
        }
        it->second.depth--;
        com.uninitializeCalls++;
    });
}

// Only the WBEM locator can be made, and only in-process. After the null check, *object is
// cleared, so every later failure leaves it null. The new locator starts with one reference.
// QueryInterface adds the caller's reference, then Release drops the creation reference. On
// success the caller holds the only reference; on failure the locator is deleted.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        auto& machine = sim::Current();
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (auto f = machine.faults.Hit("CoCreateInstance")) return static_cast<HRESULT>(f->code);
        if (machine.com.Depth() == 0) return CO_E_NOTINITIALIZED;
        if (!(clsid == CLSID_WbemLocator)) return REGDB_E_CLASSNOTREG;
        if (outer != nullptr) return Hr(0x80040110u);  // CLASS_E_NOAGGREGATION
        if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
        IUnknown* locator = sim::CreateWbemLocator(machine);
        HRESULT hr = locator->QueryInterface(iid, object);
        locator->Release();
        return hr;
    });
}

// dynamic_cast finds the ComIdentity base of any simulated object; a proxy from anywhere else gets
// E_NOINTERFACE. A mismatched blanket still returns S_OK, but it leaves blanketSet false, so later
// proxy calls get E_ACCESSDENIED from CheckProxy. Each call overwrites the previous setting.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService,
                          OLECHAR* serverPrincipalName, DWORD authnLevel, DWORD impLevel,
                          void* authInfo, DWORD capabilities) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        auto& machine = sim::Current();
        if (auto f = machine.faults.Hit("CoSetProxyBlanket")) return static_cast<HRESULT>(f->code);
        auto* identity = dynamic_cast<sim::ComIdentity*>(proxy);
        if (identity == nullptr) return E_NOINTERFACE;
        // The providers accept only this program's blanket; anything weaker leaves the proxy
        // unable to make calls, as an unauthenticated WMI proxy is.
        identity->blanketSet = authnService == RPC_C_AUTHN_WINNT && authzService == RPC_C_AUTHZ_NONE &&
                               serverPrincipalName == nullptr &&
                               authnLevel == RPC_C_AUTHN_LEVEL_PKT_PRIVACY &&
                               impLevel == RPC_C_IMP_LEVEL_IMPERSONATE && authInfo == nullptr &&
                               capabilities == EOAC_NONE;
        return S_OK;
    });
}

// A null input gives null. An injected fault also gives null, with no error code.
BSTR SysAllocString(const OLECHAR* text) {
    return sim::ValueCall<BSTR>(nullptr, [&]() -> BSTR {
        if (text == nullptr) return nullptr;
        if (sim::Current().faults.Hit("SysAllocString")) return nullptr;
        return sim::AllocBstr(std::u16string_view(text));
    });
}

// Frees only strings whose block start is in liveBstrs. Any other pointer, including a second free
// of the same string, is counted in badFrees and left untouched.
void SysFreeString(BSTR text) {
    sim::NoThrowCall([&] {
        if (text == nullptr) return;
        auto& com = sim::Current().com;
        const void* block = text - sim::kBstrPrefixUnits;
        if (com.liveBstrs.erase(block) == 0) {
            com.badFrees++;
            return;
        }
        delete[] static_cast<const char16_t*>(block);
    });
}

// Reads the byte-length prefix and halves it, e.g. 6 bytes gives 3. There is no fault check or
// bookkeeping here.
UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, text - sim::kBstrPrefixUnits, sizeof bytes);
    return bytes / 2;
}

// The whole VARIANT is zeroed before vt is set, so no stale pointer remains for a later
// VariantClear to release.
void VariantInit(VARIANT* value) {
    std::memset(value, 0, sizeof *value);
    value->vt = VT_EMPTY;
}

// Releases by type: a BSTR is freed, an interface is released, and a BSTR array is destroyed.
// Other types hold nothing to free. Every path past the null check ends with the value reset to
// VT_EMPTY.
HRESULT VariantClear(VARIANT* value) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        if (value == nullptr) return E_INVALIDARG;
        switch (value->vt) {
            case VT_BSTR: SysFreeString(value->bstrVal); break;
            case VT_UNKNOWN:
                if (value->punkVal != nullptr) value->punkVal->Release();
                break;
            case VT_ARRAY | VT_BSTR:
                if (value->parray != nullptr) sim::DestroyBstrArray(value->parray);
                break;
            default: break;
        }
        VariantInit(value);
        return S_OK;
    });
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

namespace {
// dim counts from 1 and maps to rgsabound[cDims - dim], because bounds are stored last dimension
// first. The upper bound is lLbound + cElements - 1. For example, lLbound 0 with 3 elements gives
// 2, and an empty array with lLbound 0 gives -1.
HRESULT Bound(SAFEARRAY* array, UINT dim, LONG* bound, bool upper, const char* call) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        if (auto f = sim::Current().faults.Hit(call)) return static_cast<HRESULT>(f->code);
        if (array == nullptr || bound == nullptr) return E_INVALIDARG;
        if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
        const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
        *bound = upper ? static_cast<LONG>(b.lLbound + static_cast<LONG>(b.cElements) - 1) : b.lLbound;
        return S_OK;
    });
}
}  // namespace

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    return Bound(array, dim, bound, false, "SafeArrayGetLBound");
}
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    return Bound(array, dim, bound, true, "SafeArrayGetUBound");
}

// The caller receives a fresh copy of the element and must free it; a null element comes back as
// null. The offset is computed in 64 bits so that index minus lower bound cannot overflow. For
// example, with lower bound 1, index 1 maps to offset 0.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        if (auto f = sim::Current().faults.Hit("SafeArrayGetElement")) return static_cast<HRESULT>(f->code);
        if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
        // The arrays the providers build are addressed in one dimension only.
        if (array->cDims != 1) return DISP_E_BADINDEX;
        const SAFEARRAYBOUND& b = array->rgsabound[0];
        std::int64_t offset = static_cast<std::int64_t>(indices[0]) - b.lLbound;
        if (offset < 0 || offset >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
        BSTR source = static_cast<BSTR*>(array->pvData)[offset];
        *static_cast<BSTR*>(element) =
            source == nullptr ? nullptr : sim::AllocBstr(std::u16string_view(source, SysStringLen(source)));
        return S_OK;
    });
}

}  // namespace win
