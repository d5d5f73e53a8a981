#pragma once

// libgit2's checkout takes a working file whose modification time and size are
// its index entry's for unchanged: unlike git, it compares neither the change
// time nor the file's number. An edit of the same size whose time was put back
// (`touch -r`, `cp -p`, `rsync -t`) then stays as it is, and the checkout reports
// success; git writes the file back. A CheckoutSmudge gives the entries of the
// paths a checkout is to write a recorded size their files do not have, so that
// libgit2 reads those files and writes each whose content differs. An entry the
// checkout leaves alone (its file holds its content already) gets its own stat
// data back.

#include <git2.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace zorvik::git {

class CheckoutSmudge {
public:
    // Smudges the entries (stage 0, files and links) of `paths` in `index`, the
    // index the checkout compares the working tree with; `workdir` ends with "/".
    CheckoutSmudge(git_index* index, const QString& workdir, const QStringList& paths);
    CheckoutSmudge(const CheckoutSmudge&) = delete;
    CheckoutSmudge& operator=(const CheckoutSmudge&) = delete;

    // After the checkout, which must not have written the index
    // (GIT_CHECKOUT_DONT_WRITE_INDEX): a smudged entry left as it was gets its
    // size back.
    void restoreUntouched();

private:
    struct Smudged {
        QByteArray path;
        git_index_entry entry{};  // as smudged; its path is `path`
        uint32_t size = 0;        // the size it had
    };

    git_index* _index;
    std::vector<Smudged> _smudged;
};

}  // namespace zorvik::git
