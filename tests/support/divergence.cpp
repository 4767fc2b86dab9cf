// For the tests that compare the module with the model: a divergence throws,
// so that the test reports it with the case it was running.

#include "tests/support/compare.h"

#include <stdexcept>

void charmap::compare::report_divergence(const std::string &what) {
    throw std::runtime_error(what);
}
