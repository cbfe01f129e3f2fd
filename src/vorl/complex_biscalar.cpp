// Placeholder until this family lands.
#include "vorl.hpp"

namespace tarnik::vorl {

extern const FamilyRows complex_biscalar_family{nullptr, {}};

}  // namespace tarnik::vorl
