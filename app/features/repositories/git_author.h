#pragma once

#include <QString>

namespace zorvik {

// The author identity written into commits: a repository's own identity or the
// user's global author.
struct GitAuthor {
    QString name;
    QString email;
};

}  // namespace zorvik
