#pragma once
// What the slots' stream threads need of a URL stream beyond the facade's calls: an opening that
// another thread can cancel (a stop never waits for a server), and how much audio the stream has
// decoded (a server that keeps the connection open but sends no audio is noticed by its caller).
// Thread contract: control threads; the cancel flag may be set from any thread, and a stream
// opened with it ends its own network reads within a poll slice once it is set.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/bass.h"

namespace velloran::audio {

// BASS_StreamCreateURL (offset 0) with a cancel flag: true makes a connection attempt in
// progress fail with BASS_ERROR_ENDED within about 50 ms, and ends the open stream's downloading.
HSTREAM StreamCreateURLCancellable(const char* url, DWORD flags, DOWNLOADPROC* proc, void* user,
                                   std::shared_ptr<std::atomic<bool>> cancel);

// Frames the URL stream has decoded so far; nothing when handle is not a URL stream.
std::optional<uint64_t> UrlStreamDecodedFrames(HSTREAM handle);
// True once the stream's download has ended (what it decoded may still be playing).
bool UrlStreamDownloadEnded(HSTREAM handle);
// True once the stream has ended and what it decoded has been played; also when handle is not a
// URL stream (nothing is left to play).
bool UrlStreamPlayedOut(HSTREAM handle);
// The stream takes over from one that dropped: it starts playing with less audio in hand than a
// first connection does (see UrlStream::MarkContinuation). Before it is added to a mixer.
void UrlStreamMarkContinuation(HSTREAM handle);

}  // namespace velloran::audio
