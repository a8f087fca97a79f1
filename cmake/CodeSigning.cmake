# The build's code signing: the certificate and key that sign Quorvel20.exe
# and the signer subjects that the installer accepts (TrustedPublishers).
#
# A maker's build names a folder holding certificate.pem, key.pem, optionally
# chain.pem (intermediates) and root.pem (the root that tests trust), and
# subjects.txt (one accepted subject per line, in the X.500 form that
# `winsim verify` prints). Otherwise the build makes a test root and a
# code-signing certificate with a fixed subject, and accepts that subject.
find_program(OPENSSL_PROGRAM openssl REQUIRED)
set(QUORVEL_SIGNING_DIR "" CACHE PATH "Folder with the code-signing certificate, key, chain and subjects; empty: made by the build")

set(signing ${CMAKE_BINARY_DIR}/signing)
if(QUORVEL_SIGNING_DIR)
  set(QUORVEL_SIGNING_CERT ${QUORVEL_SIGNING_DIR}/certificate.pem)
  set(QUORVEL_SIGNING_KEY ${QUORVEL_SIGNING_DIR}/key.pem)
  set(QUORVEL_SIGNING_ROOT ${QUORVEL_SIGNING_DIR}/root.pem)
  set(QUORVEL_SIGNING_CHAIN "")
  if(EXISTS ${QUORVEL_SIGNING_DIR}/chain.pem)
    set(QUORVEL_SIGNING_CHAIN ${QUORVEL_SIGNING_DIR}/chain.pem)
  endif()
  file(STRINGS ${QUORVEL_SIGNING_DIR}/subjects.txt QUORVEL_TRUSTED_SUBJECTS)
  add_custom_target(quorvel_signing_material)
else()
  set(QUORVEL_SIGNING_CERT ${signing}/certificate.pem)
  set(QUORVEL_SIGNING_KEY ${signing}/key.pem)
  set(QUORVEL_SIGNING_ROOT ${signing}/root.pem)
  set(QUORVEL_SIGNING_CHAIN "")
  set(QUORVEL_TRUSTED_SUBJECTS "C=DE, S=Berlin, L=Berlin, O=Corvanel Software, CN=Corvanel Software Test Signing")
  file(WRITE ${signing}/extensions.cnf
       "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
  set(newkey -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  add_custom_command(OUTPUT ${signing}/root.pem ${signing}/root.key ${signing}/certificate.pem ${signing}/key.pem
    COMMAND ${OPENSSL_PROGRAM} req -x509 ${newkey} -days 3650 -subj "/CN=Quorvel Build Test Root"
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
            -keyout ${signing}/root.key -out ${signing}/root.pem
    COMMAND ${OPENSSL_PROGRAM} req -new ${newkey}
            -subj "/C=DE/ST=Berlin/L=Berlin/O=Corvanel Software/CN=Corvanel Software Test Signing"
            -keyout ${signing}/key.pem -out ${signing}/certificate.csr
    COMMAND ${OPENSSL_PROGRAM} x509 -req -in ${signing}/certificate.csr -CA ${signing}/root.pem
            -CAkey ${signing}/root.key -set_serial 1 -days 3650 -extfile ${signing}/extensions.cnf
            -out ${signing}/certificate.pem
    COMMENT "Making the test root and code-signing certificate")
  add_custom_target(quorvel_signing_material DEPENDS ${signing}/certificate.pem ${signing}/key.pem)
endif()

# The accepted subjects as wide literals for TrustedPublishers.cpp.
set(subjects_inc "")
foreach(subject IN LISTS QUORVEL_TRUSTED_SUBJECTS)
  string(APPEND subjects_inc "LR\"subject(${subject})subject\",\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/update/TrustedSubjects.inc CONTENT "${subjects_inc}")

set(QUORVEL_SIGN_ARGS --cert ${QUORVEL_SIGNING_CERT} --key ${QUORVEL_SIGNING_KEY})
if(QUORVEL_SIGNING_CHAIN)
  list(APPEND QUORVEL_SIGN_ARGS --chain ${QUORVEL_SIGNING_CHAIN})
endif()
