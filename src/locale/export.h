// The module's one export macro. Every operation is defined with it; nothing
// else leaves the shared object (-fvisibility=hidden, exports.map). Each
// starts a 64-byte line, so that the speed of a call made once a character
// does not hang on where the linker happens to place it: the same code a few
// bytes off a line took up to a tenth longer in a loop of calls.
#ifndef CHARMAP_LOCALE_EXPORT_H
#define CHARMAP_LOCALE_EXPORT_H

#define CHARMAP_EXPORT extern "C" __attribute__((visibility("default"), aligned(64)))

#endif
