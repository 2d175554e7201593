// The pace of a streamed answer from the socket to the screen, in one place. An answer comes as
// thousands of small events; each stage below takes in one go what came since its last turn, so
// that the cost follows the turns of the stages rather than the pieces the service wrote:
//   1. the reading thread reads the body at most every kReadInterval (HttpRequest::minReadInterval,
//      set by ChatClient::chatRequest);
//   2. the chat feature hands the text read to the store's main queue at most every
//      kHandOverInterval (AnswerMailbox: a Limiter on the store's scheduler);
//   3. the chat window draws the conversation at most every kFrame (ChatView);
//   4. a message's Markdown is rendered in steps of about kRenderStep of work, one step a turn of
//      the event loop (ChatMarkdownView), so that input never waits long behind a long text.
// Drawing and rendering are slower than the stage before them or as slow, so that every turn finds
// the work of at least one turn before it. Handing over is the one exception: it is shorter than a
// read on purpose (see 2), so that the text of each read goes over at once and in one action.
#pragma once

#include <chrono>
#include <cstddef>

namespace tw::chat::pace {

using std::chrono::milliseconds;

// 1. Reading. Less often than a 60 Hz screen's frames, as the window draws at most every kFrame
// anyway. Each read costs the reading thread wake-ups, system calls and acknowledgements: a fast
// answer read every 16 ms cost twice the reading thread's time of one read every 48 ms, for text
// that waits for its drawing either way. (A piece after a silence is read at once: the pause
// follows a read.)
inline constexpr milliseconds kReadInterval{48};

// 2. Handing over. Shorter than a read interval, so that the text of each read goes over at once
// and in one action: as long as a read interval, a window would hold back a read that came a
// little early until the window ended. A hand-over costs the main queue a wake-up and the store a
// reduction of a text that grows only at its end.
inline constexpr milliseconds kHandOverInterval = kReadInterval * 3 / 4;

// 3. Drawing: the shortest time between two drawings of the conversation (30 a second: text that
// grows at its end needs no more, and each drawing costs a laying out).
inline constexpr milliseconds kFrame{66};
// While following the end of an answer that grows by more than about half a view a frame: nobody
// reads text that scrolls past that fast, and each drawing paints the whole view anew.
inline constexpr milliseconds kFastFrame{200};
// However long a drawing took, the next waits at least this many times as long (the rest of the
// time is left to everything else), and never longer than kSlowestFrame.
inline constexpr int kDrawingShare = 2;
inline constexpr milliseconds kSlowestFrame{250};

// 4. Rendering. What a step of rendering may spend before the rest waits for the next turn of the
// event loop: about half a frame of a 60 Hz screen.
inline constexpr milliseconds kRenderStep{8};
// The text is handed to the Markdown reader a slice at a time (the step's time is checked
// between slices).
inline constexpr std::size_t kRenderSlice = 1024;
// What finished goes into the page a few slices at a time (each addition has a cost of its own,
// whatever its size): about what arrives in a frame at a reading speed (30 KB/s), and no more than
// goes in within a step (2 KB of a table, some fifty rows, take ~8 ms).
inline constexpr std::size_t kAddedAtOnce = 2 * 1024;
// Text that only extends an open block costs next to nothing to hand over, but all of it is shown
// at the end of the step: a step takes at most this much.
inline constexpr std::size_t kMostPerRenderStep = 8 * 1024;
// Pages out of view laid out at a new width, a few a step.
inline constexpr milliseconds kWidthStep{8};
// Pages put away and built again as the list scrolls: less than a rendering step, as this runs
// while the list scrolls and draws.
inline constexpr milliseconds kShelfStep{4};
// Code takes its colours once it stayed in view this long: blocks that only pass by (the list
// follows a fast answer) are not worth their highlighting.
inline constexpr milliseconds kColourAfter{300};

} // namespace tw::chat::pace
