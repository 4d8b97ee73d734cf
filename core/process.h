// What each program sets for its whole process first, before it starts any thread.
#pragma once

namespace varnok::process {

// A write to a pipe or socket whose reader has gone fails with EPIPE, which every writer already
// treats as a failed write, instead of raising SIGPIPE, whose default ends the whole process
// without a word: a TLS library writing to a closed connection, a log on a pipe whose reader
// quit. A program started afterwards inherits the ignored signal unless it is started with the
// default restored.
void ignore_broken_pipes();

}  // namespace varnok::process
