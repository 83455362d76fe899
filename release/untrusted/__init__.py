"""The readers of bytes from outside: a published release's archives, its
programs, its signatures, and the text of any of them shown to a user.

Their contract, which every module here keeps and every new reader of
outside bytes must keep to be put here:
  - everything from outside is bounded before it is read: a size, a count
    or a depth is checked against a limit of this package before the
    bytes it announces are looked at, so that no input costs more than
    bounded work and memory;
  - what does not hold is refused with a reason: an exception of the
    module (ArchiveError, PEError, SignatureError; elf's ValueError) whose
    message says what failed and on what, never a traceback, a guess or a partial answer;
  - it is printed only through the escaper (escape.py): every name, text
    or message made from outside bytes is escaped or quoted before it
    reaches a terminal or a log.

Nothing here runs a program, writes a file or reaches the network: these
are functions of the bytes they are given. They import nothing of release/
outside this folder."""
