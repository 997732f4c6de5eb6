#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dupsnoop::platform::host {

// A character allowed in a DOS file name: letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~.
bool isDosNameCharacter(char c);

// A name DOS could hold as it stands, once upper-cased: a base of 1 to 8 name characters and,
// after one dot, an optional extension of 1 to 3.
bool isShortName(std::string_view name);

// The DOS names of the names of one directory, in the same order. A name that is a short name
// and the only one of its spelling up to case keeps that spelling in upper case; every other
// name gets an alias BASE~N.EXT that no name of the directory has up to case. The aliases
// depend only on the set of names, never on their order, so the same directory gives the same
// names on every call and every run.
//
// held: DOS names given out before, by host name, that must keep naming the same host names
// (the aliases a listing gave hold until the run ends). A host name in it keeps its DOS name,
// and no other name takes any DOS name in it, also one whose host name is gone.
using HeldDosNames = std::unordered_map<std::string, std::string>;
std::vector<std::string> assignDosNames(const std::vector<std::string>& hostNames,
                                        const HeldDosNames& held = {});

// A path component as DOS reads it: "NAME." is the name NAME with an empty extension, so one
// trailing dot is dropped; "." and ".." (and names of dots alone) stay as they are.
std::string_view dosComponent(std::string_view component);

// A DOS wildcard match of an upper-cased 8.3 name against a pattern such as "*.*", "*.TXT" or
// "A?C.*"; "*" and "*.*" match every name, with or without an extension.
bool matchesPattern(std::string_view name, std::string_view pattern);

}  // namespace dupsnoop::platform::host
