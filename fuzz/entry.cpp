// The libFuzzer entry of each target: the module's sources are compiled into
// the target, so its operations are called directly, bound into a methods
// table as the host binds them. CHARMAP_FUZZ_CHECK names the family checked.

#include "harness.h"

#include <cstdio>
#include <cstdlib>

// A divergence from the model ends the run; libFuzzer keeps the input.
void charmap::compare::report_divergence(const std::string &what) {
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

namespace {

charmap_methods bind_linked_module() {
    charmap_methods m{};
    m.mbtowc = __mbtowc_dense_utf8;
    m.mblen = __mblen_dense_utf8;
    m.mbstowcs = __mbstowcs_dense_utf8;
    m.btowc = __btowc_dense_utf8;
    m.fgetwc = __fgetwc_dense_utf8;
    m.mbftowc = __mbftowc_dense_utf8;
    m.wctomb = __wctomb_dense_utf8;
    m.wcstombs = __wcstombs_dense_utf8;
    m.wctob = __wctob_dense_utf8;
    m.wcwidth = __wcwidth_dense_utf8;
    m.wcswidth = __wcswidth_dense_utf8;
    m.mbsrtowcs = __mbsrtowcs_dense_utf8;
    m.wcsrtombs = __wcsrtombs_dense_utf8;
    m.restartable_decoder = __mbrtowc_dense_utf8;
    m.restartable_encoder = __wcrtomb_dense_utf8;
    return m;
}

const charmap_methods kMethods = bind_linked_module();
charmap_handle handle = {{}, const_cast<charmap_methods *>(&kMethods), nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    charmap::fuzz::CHARMAP_FUZZ_CHECK({&handle, &kMethods}, data, size);
    return 0;
}
