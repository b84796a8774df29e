// Unpacking 7z archives.
