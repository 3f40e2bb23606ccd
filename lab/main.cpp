// veltamoor-lab: runs the real program code against a simulated PC described by a machine
// file (or the built-in one), and prints what the programs printed.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/inspect/inspect_layout.h"
#include "app/ui/entry.h"
#include "platform/win/resources.h"
#include "sim/core/machine.h"
#include "lab/boot_command.h"
#include "lab/resize_command.h"
#include "lab/window_state.h"
#include "lab/machine_file.h"
#include "lab/machine_writer.h"
#include "sim/core/text.h"

namespace velta::lab {
// Text of the built-in machine, loaded with "." as the base directory whenever no --machine is
// given.
extern const char* const kBuiltinMachine;
}

namespace {

// Exit code for usage errors and for machine files that do not load. A failed save returns 1, and
// an escaped exception returns 3.
constexpr int kUsageExit = 2;

const char kUsage[] =
    "usage: veltamoor-lab demo\n"
    "       veltamoor-lab run [--machine FILE] [--console] [--out DIR] [--] [VELTAMOOR ARGUMENTS...]\n"
    "       veltamoor-lab run [--machine FILE] --window-state\n"
    "       veltamoor-lab check FILE\n"
    "       veltamoor-lab boot [--machine FILE] [--plan HEX] [--grow HEX] [--lang en|zh] [--out DIR]\n"
    "       veltamoor-lab resize [--machine FILE] --amount MIB [--lang en|zh] [--out DIR] [--no-restart]\n"
    "       veltamoor-lab --help\n"
    "\n"
    "demo   shows the built-in PC (C: followed by a data partition D:) through the desktop\n"
    "       program's report, in both languages, with an accepted and a refused preview.\n"
    "run    runs Veltamoor.exe's command line on the machine of FILE (default: the built-in\n"
    "       one) and exits with its exit code. Output is redirected UTF-8, or with --console\n"
    "       what a console would show. With --out the machine afterwards is written to DIR\n"
    "       (as for boot), so that, for example, a --cancel on a saved machine can be seen.\n"
    "check  reads FILE and reports whether it describes a consistent machine.\n"
    "boot   stages the boot-time executor with the given values (VeltamoorMoveLabPlan and\n"
    "       VeltamoorMoveLabGrow as hexadecimal bytes, VeltamoorBootLanguage from --lang),\n"
    "       restarts the simulated PC, and prints the boot screen and the values the run left.\n"
    "       With --out the machine after the restart is written to DIR (machine.json and\n"
    "       sparse disk images). The files read are never changed.\n"
    "resize goes the whole road of one resize: the window's read and its report, the\n"
    "       schedule transaction for MIB MiB and its result code, the restart with the\n"
    "       executor's boot screen and results, the next read with its clean-up and the\n"
    "       report after it. Exit 0 only when C: grew and the handoff is clean again. With\n"
    "       --out the machine afterwards is written to DIR as for boot. With --no-restart\n"
    "       the road stops once the resize is staged (exit 0 when it is).\n"
    "\n"
    "A machine file that cannot be used is named on standard error with the member at fault,\n"
    "and the lab exits with code 2. Machine files are described in docs/lab.md.\n";

// Usage errors print the text to standard error with exit 2; --help prints it to standard output
// with exit 0.
int Usage() {
    std::fputs(kUsage, stderr);
    return kUsageExit;
}

// Machine files that do not load are the user's input errors: name the file and the
// member, exit 2. A machine must hold the Windows volume, since every run looks for it.
bool Load(sim::Machine& machine, const char* path, std::vector<std::string>* filesRead = nullptr) {
    // Only MachineFileError is caught here, and any other exception rises to main's internal-error
    // handler. filesRead stays empty for the built-in machine because only LoadMachineFile is
    // given it.
    try {
        if (path == nullptr)
            sim::LoadMachineText(machine, velta::lab::kBuiltinMachine, ".");
        else
            sim::LoadMachineFile(machine, path, filesRead);
        sim::RequireWindowsVolume(machine);
        return true;
    } catch (const sim::MachineFileError& e) {
        std::fprintf(stderr, "veltamoor-lab: machine file %s: %s\n", path == nullptr ? "(built-in)" : path, e.what());
        return false;
    }
}

// An argument is passed bare only when it is nonempty and has no space, tab or double quote.
// Otherwise it is wrapped in quotes, with a backslash before each inner quote: say hi becomes "say
// hi", and an empty argument becomes "".
std::u16string Quote(const std::string& arg) {
    std::u16string a = sim::ToU16(arg);
    if (!a.empty() && a.find_first_of(u" \t\"") == std::u16string::npos) return a;
    std::u16string q = u"\"";
    for (char16_t c : a) {
        if (c == u'"') q += u'\\';
        q += c;
    }
    return q + u"\"";
}

// Runs the desktop program's entry with these arguments and copies its output to ours.
int RunDesktop(sim::Machine& machine, const std::vector<std::string>& args, bool console) {
    // UseMachine is held for the whole run so the program's calls reach this machine. The console
    // is reset so output from an earlier run, such as the demo's previous step, is not copied
    // again.
    sim::UseMachine use(machine);
    machine.console = sim::Console{};
    // --console selects StdOutKind::None and copies the console text converted to UTF-8. Otherwise
    // stdout is a pipe and the redirected bytes are copied as they are.
    machine.console.stdoutKind = console ? sim::StdOutKind::None : sim::StdOutKind::Pipe;
    // The command line is rebuilt as one string starting with the program name, followed by each
    // argument quoted as needed.
    machine.commandLine = u"Veltamoor.exe";
    for (const auto& a : args) machine.commandLine += u" " + Quote(a);
    int code = velta::RunProgram(win::GetModuleHandleW(nullptr));
    std::string out = console ? sim::ToUtf8(machine.console.consoleText) : machine.console.redirectedBytes;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return code;
}

// Truncates to whole MiB: 1.5 MiB worth of bytes prints as "1 MiB".
std::string MebibytesText(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// What a preview of `mebibytes` will show on this machine, in one line: the bound it keeps
// or the one it breaks.
std::string PreviewStep(sim::Machine& machine, std::uint64_t mebibytes) {
    velta::LayoutSnapshot s;
    {
        // UseMachine lives only in this inner scope, so it is released before the caller runs the
        // program on the same machine.
        sim::UseMachine use(machine);
        s = velta::InspectForDisplay();
    }
    // MiB to bytes: 10240 gives 10737418240.
    std::uint64_t amount = mebibytes << 20;
    std::string head = "A preview of " + std::to_string(mebibytes) + " MiB more for C:";
    // The checks run in order (no growth possible, below the unallocated floor, above the
    // maximum), and the first that holds picks the message.
    if (s.maximumIncrease == 0) return head + " is refused: this layout cannot grow C: at all.";
    if (amount < s.unallocatedIncrease)
        return head + " is refused: below the " + MebibytesText(s.unallocatedIncrease) +
               " of unallocated space that any resize takes.";
    if (amount > s.maximumIncrease)
        return head + " is refused: above the most C: can gain here (" + MebibytesText(s.maximumIncrease) +
               ", the report's \"Maximum increase\").";
    return head + " is within what this layout allows (" +
           MebibytesText(s.unallocatedIncrease == 0 ? 1u << 20 : s.unallocatedIncrease) + " to " +
           MebibytesText(s.maximumIncrease) + "), so the report ends with the estimated size.";
}

// One step of the demo: a line saying what it shows, the command, its output, its exit code.
void DemoStep(sim::Machine& machine, const std::string& what, const std::vector<std::string>& args) {
    // The command is echoed with its arguments unquoted, as typed.
    std::string line = "$ Veltamoor.exe";
    for (const auto& a : args) line += " " + a;
    std::cout << "== " << what << "\n" << line << "\n" << std::flush;
    int code = RunDesktop(machine, args, false);
    std::cout << "(exit code " << code << ")\n\n" << std::flush;
}

// Every step uses the same loaded machine, so the resize at the end works on the layout the scans
// and previews read.
int Demo() {
    sim::Machine machine;
    if (!Load(machine, nullptr)) return kUsageExit;
    std::cout << "veltamoor-lab demo: Veltamoor.exe's own code run against a simulated PC, the built-in one\n"
                 "(lab/machines/demo.json: an MBR disk with C: and right after it a data partition D:).\n"
                 "Nothing here touches a real disk.\n\n";
    DemoStep(machine, "The scan report: the disk, its partitions, and how far C: can grow into D:.", {"--scan"});
    DemoStep(machine, "The same report in Chinese.", {"--lang", "zh", "--scan"});
    // PreviewStep is evaluated before DemoStep runs the program, so its expectation line is
    // printed ahead of the program's own output.
    DemoStep(machine, PreviewStep(machine, 10240), {"--preview", "10240"});
    DemoStep(machine, PreviewStep(machine, 70000), {"--preview", "70000"});
    {
        std::cout << "== The whole road of one resize: 10240 MiB confirmed, the restart into the boot-time executor\n"
                     "   (which moves D:'s data right by 10 GiB), and the read after it.\n"
                     "$ veltamoor-lab resize --amount 10240\n" << std::flush;
        velta::lab::ResizeOptions resize;
        resize.amountMebibytes = 10240;
        // No files are passed and no out directory is set, so nothing is saved. Resize's exit code
        // is only printed, and Demo still returns 0.
        const int code = velta::lab::Resize(machine, resize, {}, std::cout, std::cerr);
        std::cout << "(exit code " << code << ")\n\n" << std::flush;
    }
    std::cout << "The same on a layout of your own: veltamoor-lab run --machine FILE -- --scan\n"
                 "(machine files: docs/lab.md; examples: lab/machines/).\n";
    return 0;
}

int Run(int argc, char** argv) {
    const char* machinePath = nullptr;
    const char* outDirectory = nullptr;
    bool console = false;
    bool windowState = false;
    // Options are read from argv[2] until "--", which is skipped, or until the first word that is
    // not one of them. From that index on, every word is passed to the program.
    int i = 2;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0) {
            // A missing or empty value is a usage error with exit 2.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("veltamoor-lab: --out needs a directory\n", stderr);
                return Usage();
            }
            outDirectory = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--machine") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("veltamoor-lab: --machine needs a machine file\n", stderr);
                return Usage();
            }
            machinePath = argv[++i];
        } else if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
        } else if (std::strcmp(argv[i], "--window-state") == 0) {
            windowState = true;
        } else if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        } else {
            break;
        }
    }
    sim::Machine machine;
    std::vector<std::string> filesRead;
    // The machine is loaded only after option parsing, so a bad option is reported before any file
    // is read.
    if (!Load(machine, machinePath, &filesRead)) return kUsageExit;
    if (windowState) {
        // --window-state accepts neither program arguments nor --out; either one gives the usage
        // text.
        if (i != argc || outDirectory != nullptr) return Usage();
        sim::UseMachine use(machine);
        velta::lab::ShowWindowState(machine, machine.uiLanguage == 0x0804, std::cout);
        return 0;
    }
    const int code = RunDesktop(machine, std::vector<std::string>(argv + i, argv + argc), console);
    // The save happens after the program ran, so it records the machine as the run left it.
    // filesRead keeps the machine file and its images from being written over.
    if (outDirectory != nullptr) {
        // The program's output stays alone on standard output.
        try {
            sim::SaveMachine(machine, outDirectory, filesRead);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "veltamoor-lab: %s\n", e.what());
            // A failed save returns 1 in place of the program's exit code.
            return 1;
        }
        // This note goes to standard error so standard output holds only the program's output.
        std::fprintf(stderr, "veltamoor-lab: the machine afterwards: %s/machine.json\n", outDirectory);
    }
    return code;
}

// An option's value, or a usage error naming the option.
const char* OptionValue(int argc, char** argv, int& i, const char* what) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "veltamoor-lab: %s needs %s\n", argv[i], what);
        return nullptr;
    }
    return argv[++i];
}

int BootCommand(int argc, char** argv) {
    const char* machinePath = nullptr;
    velta::lab::BootOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--machine") {
            machinePath = OptionValue(argc, argv, i, "a machine file");
            if (machinePath == nullptr || machinePath[0] == '\0') {
                // OptionValue already printed a message when it returned null; this extra message
                // covers only an empty value.
                if (machinePath != nullptr) std::fputs("veltamoor-lab: --machine needs a machine file\n", stderr);
                return Usage();
            }
        } else if (option == "--plan" || option == "--grow") {
            const char* text = OptionValue(argc, argv, i, "hexadecimal bytes");
            if (text == nullptr) return Usage();
            auto bytes = velta::lab::ParseHexBytes(text);
            if (!bytes) {
                std::fprintf(stderr, "veltamoor-lab: %s: expected hexadecimal bytes such as 314D5456..., got \"%s\"\n",
                             option.c_str(), text);
                // A value that does not parse exits 2 without printing the usage text.
                return kUsageExit;
            }
            (option == "--plan" ? options.plan : options.grow) = std::move(*bytes);
        } else if (option == "--lang") {
            const char* text = OptionValue(argc, argv, i, "en or zh");
            if (text == nullptr) return Usage();
            if (std::strcmp(text, "en") == 0) {
                // en stores 9 and zh stores 4 in options.language; without --lang the field keeps
                // its default.
                options.language = 9;
            } else if (std::strcmp(text, "zh") == 0) {
                options.language = 4;
            } else {
                std::fprintf(stderr, "veltamoor-lab: --lang needs en or zh\n");
                return Usage();
            }
        } else if (option == "--out") {
            const char* text = OptionValue(argc, argv, i, "a directory");
            if (text == nullptr || text[0] == '\0') return Usage();
            options.outDirectory = text;
        } else {
            std::fprintf(stderr, "veltamoor-lab: boot: unknown option %s\n", option.c_str());
            return Usage();
        }
    }
    sim::Machine machine;
    std::vector<std::string> filesRead;
    if (!Load(machine, machinePath, &filesRead)) return kUsageExit;
    // Boot's return value becomes the exit code unchanged.
    return velta::lab::Boot(machine, options, filesRead, std::cout, std::cerr);
}

// Loads without collecting file paths and prints only counts. Exit 0 means the file loaded and
// holds the Windows volume.
int Check(const char* path) {
    sim::Machine machine;
    if (!Load(machine, path)) return kUsageExit;
    std::printf("%s: %zu disk(s), %zu volume(s)\n", path, machine.storage.Disks().size(),
                machine.storage.Volumes().size());
    return 0;
}

int Dispatch(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    // help, demo and check require an exact argument count, so extra words fall through to the
    // usage text. run, boot and resize parse their own arguments.
    if ((command == "--help" || command == "-h" || command == "help") && argc == 2) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "demo" && argc == 2) return Demo();
    if (command == "run") return Run(argc, argv);
    if (command == "check" && argc == 3) return Check(argv[2]);
    if (command == "boot") return BootCommand(argc, argv);
    // resize receives the built-in machine text and does its own loading.
    if (command == "resize") return velta::lab::ResizeCommand(argc, argv, velta::lab::kBuiltinMachine);
    return Usage();
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever a machine file holds ends in an answer; an exception that still escapes is
    // the lab's own fault, reported as such rather than as an abort.
    try {
        return Dispatch(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltamoor-lab: internal error: %s\n", e.what());
        // Exit 3 sets internal errors apart from 2 for usage and machine-file errors and 1 for
        // failed saves.
        return 3;
    }
}
