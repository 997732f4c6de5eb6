#pragma once

#include "platform/dos_services.h"

namespace dupsnoop::dups {

// When the content engine trusts what it has learnt of a file, and when it asks again.
//
// The facts of a file are what its open tells: missing or not, length, identity (device and
// inode), modification time and change time. Everything else learnt from its bytes (core length and
// fingerprints, the class of files found equal to it) stands for those facts only.
//  - Each open of a file for reading checks the facts first: a file found changed is
//    forgotten and learnt anew from that open.
//  - As each pass begins, once the readings begun before it are over, the facts of every file
//    known that the pass asks about are asked again of the file system, without opening it; a
//    file found changed is forgotten.
//  - Just before a pair is declared Identical, the facts of both files are asked again; a
//    file found changed is forgotten and the pair asked anew.
// So for files that do not change during the run the answers are the plain comparison's. A
// file that changes during a pass is taken as it was when last checked until the next pass
// begins (pairs found Different from its earlier bytes stay so); it is never found Identical
// to a file from bytes it no longer holds once its modification time tells the change.
// A file of a class of equal files that a later group reads is asked again on its open handle
// once the group is read: rewritten meanwhile, it brings no file into its class.
// A modification time set back (touch -d, touch -r) after a rewrite still moves the change
// time on. What the facts cannot tell, nothing tells: a rewrite of the same length made
// within the same tick of the file system's clock as the check before it leaves what was
// learnt of the file trusted, and a pair with it may then be found Identical, or Different,
// from bytes it held before. (A change of the entry alone, such as chmod or a new link, makes
// the file be read again.)
inline bool factsHold(const platform::FileInfo& known, const platform::FileInfo& now) {
  return known.length == now.length && known.identity == now.identity &&
         known.modifiedNanoseconds == now.modifiedNanoseconds &&
         known.changedNanoseconds == now.changedNanoseconds;
}

// Whether what statFile tells now is what was known: missing then and now, or the same facts.
inline bool stillHolds(bool knownMissing, const platform::FileInfo& known,
                       const platform::PathInfo& now) {
  if (knownMissing) return now.status == platform::BinaryOpen::Status::Missing;
  return now.status == platform::BinaryOpen::Status::Opened && factsHold(known, now.info);
}

}  // namespace dupsnoop::dups
