/*
 * Implements the simulated IWbemClassObject over a WmiInstance in four kinds: instances, class
 * definitions, method signatures, and parameter objects. Get reads stored properties plus __PATH
 * and __CLASS. Put writes existing properties on instances and parameter objects only. GetMethod
 * builds signature objects from a class's method definition, and SpawnInstance turns a signature
 * into a parameter object copying its property names. Each call checks injected faults by call
 * name before validating its flags and kind.
 */
#include "sim/wmi/objects.h"

#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"

namespace sim {

namespace {

// The label each object records in liveObjects, so the live-object list shows which kind of class
// object remains.
const char* KindName(WmiObject::Kind kind) {
    switch (kind) {
        case WmiObject::Kind::Instance: return "IWbemClassObject(instance)";
        case WmiObject::Kind::Class: return "IWbemClassObject(class)";
        case WmiObject::Kind::Signature: return "IWbemClassObject(signature)";
        case WmiObject::Kind::Parameters: return "IWbemClassObject(parameters)";
    }
    return "IWbemClassObject";
}

// Returns the code of a fault configured for this call name, or S_OK when none fires. Callers
// treat S_OK as "no fault".
win::HRESULT Injected(Machine& machine, const std::string& call) {
    if (auto f = machine.faults.Hit(call)) return static_cast<win::HRESULT>(f->code);
    return win::S_OK;
}

}  // namespace

WmiObject::WmiObject(Machine& machine, Kind kind, WmiInstance data, const WmiClassDef* cls)
    : ComObject(machine.com, win::IID_IWbemClassObject, KindName(kind)),
      machine_(machine),
      kind_(kind),
      data_(std::move(data)),
      cls_(cls) {}

// The property-specific fault is checked first, then the general one. For example, reading u"Size"
// consults "IWbemClassObject::Get(Size)" before "IWbemClassObject::Get". __PATH yields an empty
// value when the object has no path, as class and signature objects do. type and flavor are always
// reported as 0, and value is optional.
win::HRESULT WmiObject::Get(win::LPCWSTR name, win::LONG flags, win::VARIANT* value, win::CIMTYPE* type,
                            win::LONG* flavor) {
    return CodeCall<win::HRESULT>(kWbemFailure, [&]() -> win::HRESULT {
        if (name == nullptr) return win::WBEM_E_INVALID_PARAMETER;
        std::u16string n(name);
        if (win::HRESULT hr = Injected(machine_, "IWbemClassObject::Get(" + ToUtf8(n) + ")"); hr != win::S_OK)
            return hr;
        if (win::HRESULT hr = Injected(machine_, "IWbemClassObject::Get"); hr != win::S_OK) return hr;
        if (flags != 0) return win::WBEM_E_INVALID_PARAMETER;
        WmiValue found;
        if (EqualsNoCase(n, u"__PATH")) {
            found = data_.path.empty() ? WmiValue() : WmiValue(data_.path);
        } else if (EqualsNoCase(n, u"__CLASS")) {
            found = WmiValue(data_.className);
        } else if (const WmiValue* v = data_.Find(n)) {
            found = *v;
        } else {
            return win::WBEM_E_NOT_FOUND;
        }
        if (type != nullptr) *type = 0;
        if (flavor != nullptr) *flavor = 0;
        if (value != nullptr) ToVariant(found, value);
        return win::S_OK;
    });
}

// Class and signature objects are read-only. Only properties that already exist can be set, so an
// unknown name gives WBEM_E_NOT_FOUND. A null value clears the property to an empty value. A
// variant FromVariant cannot convert gives WBEM_E_TYPE_MISMATCH and leaves the old value in place.
win::HRESULT WmiObject::Put(win::LPCWSTR name, win::LONG flags, win::VARIANT* value, win::CIMTYPE type) {
    return CodeCall<win::HRESULT>(kWbemFailure, [&]() -> win::HRESULT {
        if (name == nullptr) return win::WBEM_E_INVALID_PARAMETER;
        if (win::HRESULT hr = Injected(machine_, "IWbemClassObject::Put"); hr != win::S_OK) return hr;
        if (kind_ == Kind::Class || kind_ == Kind::Signature) return win::WBEM_E_NOT_SUPPORTED;
        // On an instance the type comes from the class, so it must be left 0.
        if (flags != 0 || type != 0) return win::WBEM_E_INVALID_PARAMETER;
        WmiValue* slot = data_.Find(name);
        if (slot == nullptr) return win::WBEM_E_NOT_FOUND;
        WmiValue copy;
        if (value == nullptr) {
            copy = WmiValue();
        } else if (!FromVariant(*value, copy)) {
            return win::WBEM_E_TYPE_MISMATCH;
        }
        *slot = std::move(copy);
        return win::S_OK;
    });
}

// Only a signature can spawn. The new parameter object copies data_, so it has the signature's
// property names with empty values, and it keeps the same class definition.
win::HRESULT WmiObject::SpawnInstance(win::LONG flags, win::IWbemClassObject** instance) {
    return CodeCall<win::HRESULT>(kWbemFailure, [&]() -> win::HRESULT {
        if (instance == nullptr) return win::WBEM_E_INVALID_PARAMETER;
        *instance = nullptr;
        if (win::HRESULT hr = Injected(machine_, "IWbemClassObject::SpawnInstance"); hr != win::S_OK) return hr;
        if (flags != 0) return win::WBEM_E_INVALID_PARAMETER;
        if (kind_ != Kind::Signature) return win::WBEM_E_NOT_SUPPORTED;
        *instance = new WmiObject(machine_, Kind::Parameters, data_, cls_);
        return win::S_OK;
    });
}

// Both outputs are cleared before any check, so they are null on every failure. The call works
// only on a class object that carries its definition.
win::HRESULT WmiObject::GetMethod(win::LPCWSTR name, win::LONG flags, win::IWbemClassObject** in,
                                  win::IWbemClassObject** out) {
    return CodeCall<win::HRESULT>(kWbemFailure, [&]() -> win::HRESULT {
        if (in != nullptr) *in = nullptr;
        if (out != nullptr) *out = nullptr;
        if (name == nullptr) return win::WBEM_E_INVALID_PARAMETER;
        if (win::HRESULT hr = Injected(machine_, "IWbemClassObject::GetMethod"); hr != win::S_OK) return hr;
        if (flags != 0) return win::WBEM_E_INVALID_PARAMETER;
        if (kind_ != Kind::Class || cls_ == nullptr) return win::WBEM_E_NOT_SUPPORTED;
        const WmiMethodDef* method = cls_->FindMethod(name);
        if (method == nullptr) return win::WBEM_E_NOT_FOUND;
        // A method without input parameters has no input signature.
        // Both signatures are built before either is handed out.
        OwnedRef<win::IWbemClassObject> inSignature, outSignature;
        if (in != nullptr && !method->inParams.empty()) {
            WmiInstance signature;
            signature.className = u"__PARAMETERS";
            for (const auto& p : method->inParams) signature.Set(p, WmiValue());
            inSignature.reset(new WmiObject(machine_, Kind::Signature, std::move(signature), cls_));
        }
        // The output signature holds only ReturnValue, whatever the method.
        if (out != nullptr) {
            WmiInstance signature;
            signature.className = u"__PARAMETERS";
            signature.Set(u"ReturnValue", WmiValue());
            outSignature.reset(new WmiObject(machine_, Kind::Signature, std::move(signature), cls_));
        }
        // When an input signature is requested but the method takes no inputs, inSignature is
        // empty and *in is set to null.
        if (in != nullptr) *in = inSignature.release();
        if (out != nullptr) *out = outSignature.release();
        return win::S_OK;
    });
}

}  // namespace sim
