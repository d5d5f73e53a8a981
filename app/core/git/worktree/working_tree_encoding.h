#pragma once

// git's "working-tree-encoding" attribute, which libgit2 1.5 does not know: the
// object store holds such a file in UTF-8, the working tree in the encoding the
// attribute names. A libgit2 filter, so that every checkout, blob made from the
// working tree and hash of a working file goes through it, as git's own.
//
// - On the way to the working tree the content is converted from UTF-8; "UTF-16LE-BOM"
//   and "UTF-16BE-BOM" write that byte order with its mark. Content that does not
//   convert is written as it is stored, as git writes it after its error.
// - On the way into the store a UTF-16 or UTF-32 file must carry a byte order mark
//   where the name leaves the order open and must not where the name gives it; the
//   content must convert, and for the encodings listed in
//   core.checkRoundtripEncoding (SHIFT-JIS unless set) convert back to the same
//   bytes. Each failure is an error worded as git's when a blob is made; a hash for
//   a comparison (status, diff) takes the file as it is, as git does.
// - "true" or "false" as the attribute's value is an error wherever it is looked up.
//
// Its place among the filters is git's: after the line-end conversion on the way
// out, before it (and after a filter driver) on the way in.

namespace zorvik::git {

// Puts the filter in libgit2's registry, once per process, beside registerFilters.
void registerWorkingTreeEncoding();

}  // namespace zorvik::git
