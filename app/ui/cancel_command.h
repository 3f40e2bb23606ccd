// `--cancel` and `--cancel --restore`: the command line's way to take a staged resize out of
// the next boot and to give the data volume its space back.
#pragma once

namespace velta {

// Prints one line per thing done, in the report's language. 0 when nothing is left
// scheduled (and, with `restore`, the data volume has its former size); 1 on a failure.
int RunCancelCommand(bool useChinese, bool restore);

}  // namespace velta
