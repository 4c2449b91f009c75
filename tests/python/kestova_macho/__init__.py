"""The Mach-O helpers every check and test of the Mac binaries shares, in one place:

- `reader`: a built file read with Debian's python3-macholib, checked to hold together
  (the checks of the binaries and of the release);
- `edit`: small, deliberate edits of a real bundle (the loader's tests);
- `dyld_info`: the rebase and bind opcode streams, decoded and written;
- `leb128`: the variable-length numbers those streams hold;
- `layout`: where the fields of macholib's structures lie, so that no one counts offsets.

CTest puts this folder's parent on PYTHONPATH (cmake/KestovaPythonTest.cmake).
"""
