// Generated layouts for the agreement check: seeded, reproducible machine files of the kinds
// a Windows PC can have to the right of C:, written in the lab's machine-file format so that
// any finding can be replayed with `veltamoor-lab run --machine`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velta::agree {

// A byte range whose contents the generator chose at random: the check finds them again
// after a resize, at the place where that partition is then.
struct Marker {
    std::uint32_t partitionNumber = 0;  // as Windows numbers the partitions
    std::uint64_t offset = 0;           // from the partition's start
    std::uint32_t length = 0;
    std::uint64_t seed = 0;             // MarkerBytes(seed, length) are the contents
};

struct GeneratedLayout {
    std::uint64_t seed = 0;
    bool gpt = false;
    std::uint32_t sectorSize = 512;
    std::string summary;      // one line: style, sector size and the partitions around C:
    std::string machineJson;  // a machine file (docs/lab.md)
    std::vector<Marker> markers;
};

GeneratedLayout GenerateLayout(std::uint64_t seed);

std::vector<std::uint8_t> MarkerBytes(std::uint64_t seed, std::uint32_t length);

}  // namespace velta::agree
