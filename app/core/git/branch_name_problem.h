#pragma once

#include <QString>

#include <optional>

namespace zorvik {

// Checks a new branch or tag name against git's ref-name rules, in a fixed order,
// and answers the first problem as a German text without final period, or none
// when the name is acceptable. The name is taken as typed (not trimmed).
std::optional<QString> branchNameProblem(const QString& name);

}  // namespace zorvik
