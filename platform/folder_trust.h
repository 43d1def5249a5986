#pragma once
// Whether another user could change what a folder holds. A program that downloads a file into a
// folder, checks it and then starts it must be sure that no one else can swap the file, or plant
// a link where it writes, between the check and the start.
#include <string>

namespace platform {

// True when only this user and root can change the folder and the way to it: the folder and
// every folder above it (links followed, each link itself included) is owned by this user or
// root and is not writable by anyone else. A folder above it that others may write to is
// accepted when it is sticky (as /tmp is) and the entry of the way that it holds belongs to
// this user or root: others can then neither rename nor replace that entry. Group write counts
// as others' unless the group is root's or this user's own, with no one else in it; a folder
// with an access-control list that grants write counts as writable by others. False as well
// when the path is not absolute, does not exist or is not a folder.
bool OnlyUsAndRootCanChange(const std::string& absoluteFolder);

// The same for a file the installer would run or open: the file (a link followed to the file
// it names) is a regular file owned by this user or root that no one else may write, and the
// folder that holds it, and the folder that holds the link, pass OnlyUsAndRootCanChange.
bool OnlyUsAndRootCanChangeFile(const std::string& absoluteFile);

}  // namespace platform
