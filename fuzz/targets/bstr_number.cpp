// A CIM uint64 as WMI delivers it, decimal text in a BSTR: read as the WMI layer reads it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/model/layout_model.h"
#include "app/wmi/wmi_layer.h"
#include "sim/core/machine.h"
#include "sim/wmi/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sim::Machine machine;
    sim::UseMachine use(machine);
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    velta::PropertyValue p;
    p.name = u"Size";
    sim::ToVariant(sim::WmiValue(text), p.value.get());
    try {
        const std::uint64_t value = velta::ReadUnsigned(p);
        // Only plain decimal digits are a number, and they say exactly that number.
        std::u16string again;
        std::uint64_t v = value;
        do {
            again.insert(again.begin(), static_cast<char16_t>(u'0' + v % 10));
            v /= 10;
        } while (v != 0);
        std::size_t zeros = 0;
        while (zeros + 1 < text.size() && text[zeros] == u'0') ++zeros;
        if (text.substr(zeros) != again) __builtin_trap();
    } catch (const velta::WmiError&) {
        // Not a number: the layer's answer.
    }
    return 0;
}
