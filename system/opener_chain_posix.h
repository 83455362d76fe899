// The openers the POSIX driver tries in turn for one address, each only when
// the one before could not hand it off.
#pragma once

#include "runtime/text.h"
#include "system/opener_address_posix.h"

namespace launcher {

// The commands of a BROWSER value, as argument vectors for `address`:
// entries are separated by ':' and split on spaces (never given to a shell);
// "%s" in an argument is replaced by the address, which otherwise comes
// last. Entries without a word are skipped.
TList<TList<Bytes>> BrowserCommands(BytesView browserVariable, BytesView address);

struct THandOffResult {
    bool handedOff = false;
    // When not handed off: each opener tried and why it could not, in words,
    // separated by "; ".
    Bytes reasons;
};

// Linux and other desktops: xdg-open, the commands in BROWSER, `gio open`,
// x-www-browser. xdg-open's statuses 1 and 2 (the address was refused, the
// file is missing) end the chain, since every other opener would fail the
// same way; so does a helper process that ended before its verdict, since
// its opener may be running. A file URL whose path holds a "\" is not given
// to xdg-open, whose shell's echo may read "\n" and the like as other bytes
// and open another file.
THandOffResult HandOffToOpeners(const TOpenerAddress& address);

} // namespace launcher
