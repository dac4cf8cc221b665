#pragma once

#include <mutex>

// What the PortAudio output and input share: PortAudio's global state, and quiet from the libraries
// below it.
namespace sonabrik {

// PortAudio keeps its initialisation count and its list of open streams in plain globals, while the
// output is opened and resumed on the engine's threads and the input on its owner's: every call that
// initialises, terminates, lists devices or opens, starts or ends a stream holds this lock. Never held
// for long: not while waiting on a stream, and never on a stream's own thread. PortAudio is set up once
// a process however many hold it, so while one device is open another's fresh initialisation only counts:
// it sees the devices as they were when the first began.
std::mutex& PortAudioLock();

// PortAudio lists every device ALSA and JACK know of, and both libraries print on stderr about each one
// that is not there. Silences them, and keeps listing devices from starting a JACK server. Once a
// process, on the thread that makes the first device, before any other thread could read the
// environment.
void QuietAudioLibraries();

}  // namespace sonabrik
