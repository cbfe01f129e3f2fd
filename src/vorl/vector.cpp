// Placeholder until this family lands.
#include "vorl.hpp"

namespace tarnik::vorl {

extern const FamilyRows double_vector_family{nullptr, {}};
extern const FamilyRows complex_vector_family{nullptr, {}};

}  // namespace tarnik::vorl
