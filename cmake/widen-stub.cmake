# Widens the generated stubs of speech_dsp_py: every sample vector the module
# takes also accepts a buffer (numpy array, array.array, memoryview), as the
# module does at run time. Only the stubs change; the signatures the module
# reports at run time stay those of its definition.
# Usage: cmake -DINPUT=<generated .pyi> -DOUTPUT=<widened .pyi> -P widen-stub.cmake
file(READ "${INPUT}" stub)
string(FIND "${stub}" "from collections.abc import Sequence\n" import_at)
if(import_at EQUAL -1)
  message(FATAL_ERROR "${INPUT}: no 'from collections.abc import Sequence' line to extend")
endif()
string(REPLACE "from collections.abc import Sequence\n" "from collections.abc import Buffer, Sequence\n" stub "${stub}")
string(REPLACE "Sequence[float]" "Sequence[float] | Buffer" stub "${stub}")
file(WRITE "${OUTPUT}" "${stub}")
