// What the codec library's status codes mean, in words for the messages of
// the command-line programs.
#pragma once

// A phrase for the status (never null): "decoding started at ...".
const char *LibraryStatusMeaning(int status);
