// The simulated WMI service's WQL parser and its matching, on any query text (UTF-16).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/wmi/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    auto query = sim::ParseWql(text);
    if (query && query->where) {
        // Properties of each kind the providers deliver, so that comparisons run.
        sim::WmiInstance instance;
        instance.className = u"MSFT_Partition";
        instance.Set(u"DiskNumber", sim::CimUint32(0));
        instance.Set(u"Offset", sim::CimUint64(1048576));
        instance.Set(u"Guid", sim::WmiValue(u"{00000000-0000-0000-0000-000000000001}"));
        instance.Set(u"IsBoot", sim::WmiValue(true));
        instance.Set(u"Nothing", sim::WmiValue());
        sim::Matches(query->where.get(), instance);
    }
    return 0;
}
