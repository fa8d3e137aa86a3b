# Types the generated stubs of speech_dsp_py._arrays: the (rows, samples)
# inputs take float32 or float64 (the module reads either at run time), where
# the generator can only say NDArray of any dtype.
# Usage: cmake -DINPUT=<generated .pyi> -DOUTPUT=<typed .pyi> -P type-arrays-stub.cmake
file(READ "${INPUT}" stub)
string(REPLACE "Annotated[NDArray, dict(" "Annotated[NDArray[numpy.float32] | NDArray[numpy.float64], dict(" stub "${stub}")
string(FIND "${stub}" "[NDArray," untyped)
if(NOT untyped EQUAL -1)
  message(FATAL_ERROR "${INPUT}: an array of any dtype is left untyped")
endif()
file(WRITE "${OUTPUT}" "${stub}")
