/*
 * Prints what the window's next read would make of the handoff, without clean-up. The facts are
 * read against C:'s partition and volume sizes and become a situation, named by SituationName, and
 * a status text in the chosen language.
 */
#include "lab/window_state.h"

#include "app/handoff/resize_facts.h"
#include "app/inspect/inspect_layout.h"
#include "app/ui/resize_state_texts.h"
#include "sim/core/text.h"

namespace velta::lab {

const char* SituationName(ResizeSituation situation) {
    switch (situation) {
        case ResizeSituation::Nothing: return "nothing staged";
        case ResizeSituation::Staged: return "staged, not yet run";
        case ResizeSituation::Undetermined: return "undetermined";
        case ResizeSituation::NoTrace: return "not run";
        case ResizeSituation::MoveInProgress: return "in progress";
        case ResizeSituation::Refused: return "refused before any change";
        case ResizeSituation::NotGrown: return "moved, not grown";
        case ResizeSituation::MoveStopped: return "move stopped";
        case ResizeSituation::Completed: return "completed";
    }
    // Reached only for a value outside the listed enumerators; each listed one returns above.
    return "unknown";
}

void ShowWindowState(sim::Machine&, bool useChinese, std::ostream& out) {
    LayoutSnapshot snapshot;
    try {
        // On any exception the snapshot keeps its default-constructed sizes and the read goes on.
        snapshot = InspectForDisplay();
    } catch (...) {
        // Without C:'s sizes a finished grow cannot be told from another; the rest can.
    }
    const ResizeState state =
        ReadResizeState(ReadResizeFacts(snapshot.windowsPartitionLength, snapshot.windowsVolumeBytes));
    const std::u16string text = ResizeStateText(useChinese, state);
    out << "Window state: " << SituationName(state.situation) << "\n";
    // An empty text is printed as a marker rather than as a blank line.
    out << "Window status: " << (text.empty() ? std::string("(the layout's own)") : sim::ToUtf8(text)) << "\n";
}

}  // namespace velta::lab
