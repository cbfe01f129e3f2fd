// Placeholder until this family lands.
#include "vorl.hpp"

namespace tarnik::vorl {

extern const FamilyRows ndarray_family{nullptr, {}};

}  // namespace tarnik::vorl
