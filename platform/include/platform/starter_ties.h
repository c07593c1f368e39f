// What a program that outlives whoever started it lets go of.
#pragma once

namespace platform {

// Moves to the root folder and closes every inherited descriptor beyond the
// standard three; unless `keepStandardStreams`, those then read and write
// /dev/null. The program outlives its starter by minutes: a file manager
// started from a removable drive must not find that drive kept busy by it.
void LetGoOfTheStarter(bool keepStandardStreams);

}  // namespace platform
