// The module's one export macro. Every operation is defined with it; nothing
// else leaves the shared object (-fvisibility=hidden, exports.map).
#ifndef CHARMAP_LOCALE_EXPORT_H
#define CHARMAP_LOCALE_EXPORT_H

#define CHARMAP_EXPORT extern "C" __attribute__((visibility("default")))

#endif
