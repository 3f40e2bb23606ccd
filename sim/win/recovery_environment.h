// Windows' recovery environment as the simulated PC keeps it: whether it is enabled and the
// partition it boots from, the configuration file Windows writes for it (ReAgent.xml under
// System32\Recovery) and the answers of reagentc.exe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Machine;

struct RecoveryEnvironment {
    bool configured = false;     // the machine has a ReAgent.xml at all
    bool enabled = false;
    std::uint32_t diskNumber = 0;
    std::uint64_t offset = 0;    // where the recovery partition started when it was registered
    // Faults for tests: /enable answers this exit code and changes nothing when not 0.
    std::uint32_t enableFailure = 0;
    // Every reagentc command line run, in order, as the program passed it.
    std::vector<std::u16string> commands;
};

// The configuration file's path under the Windows directory.
std::u16string ReAgentXmlPath(const Machine& m);

// Writes ReAgent.xml from the machine's state, as reagentc leaves it.
void WriteReAgentXml(Machine& m);

// Runs reagentc.exe with the command line given (the program's name first); returns its exit
// code. /info changes nothing; /disable turns the environment off; /enable registers the
// recovery partition on the Windows volume's disk where it now lies.
std::uint32_t RunReAgentC(Machine& m, const std::u16string& commandLine);

}  // namespace sim
