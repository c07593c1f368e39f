// What the status cache program lets go of from whoever started it.
#pragma once

namespace tarnwick::statuscache {

// Moves to the root folder and closes every inherited descriptor beyond the
// standard three; unless `keepStandardStreams`, those then read and write
// /dev/null. The program outlives its starter by minutes: a file manager
// started from a removable drive must not find that drive kept busy by it.
void LetGoOfTheStarter(bool keepStandardStreams);

}  // namespace tarnwick::statuscache
