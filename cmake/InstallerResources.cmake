# The installer's resources (configuration, validation rules, feature-to-module
# map, download parameters, COM registration scripts and type library, keys
# and user interface), made once for every program that carries them (the
# installer and the test programs that start as it does).
find_program(OPENSSL_PROGRAM openssl REQUIRED)

# The RSA keys of signed JSON documents are settings of the build. A maker's
# build names a folder holding immutable_part.pem, settings.pem and
# publishers.pem (private keys); otherwise the build makes its own.
set(QUORVEL_KEY_DIR "" CACHE PATH "Folder with the installer's RSA private keys (PEM); empty: made by the build")

set(keys ${CMAKE_BINARY_DIR}/keys)
set(key_names immutable_part settings publishers)
set(key_pems)
foreach(name IN LISTS key_names)
  if(QUORVEL_KEY_DIR)
    add_custom_command(OUTPUT ${keys}/${name}.pem
      COMMAND ${CMAKE_COMMAND} -E make_directory ${keys}
      COMMAND ${CMAKE_COMMAND} -E copy ${QUORVEL_KEY_DIR}/${name}.pem ${keys}/${name}.pem
      DEPENDS ${QUORVEL_KEY_DIR}/${name}.pem
      COMMENT "Taking the ${name} key from ${QUORVEL_KEY_DIR}")
  else()
    add_custom_command(OUTPUT ${keys}/${name}.pem
      COMMAND ${CMAKE_COMMAND} -E make_directory ${keys}
      COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ${keys}/${name}.pem
      COMMENT "Making the ${name} key")
  endif()
  add_custom_command(OUTPUT ${keys}/${name}.der ${keys}/${name}.pub.der
    COMMAND ${OPENSSL_PROGRAM} pkcs8 -topk8 -nocrypt -in ${keys}/${name}.pem -outform DER -out ${keys}/${name}.der
    COMMAND ${OPENSSL_PROGRAM} pkey -in ${keys}/${name}.pem -pubout -outform DER -out ${keys}/${name}.pub.der
    DEPENDS ${keys}/${name}.pem)
endforeach()

# The resource folder: TYPE/NAME/LANG files.
set(res ${CMAKE_CURRENT_BINARY_DIR}/resources)
add_custom_command(OUTPUT ${res}/settings/10005/0
  COMMAND ${CMAKE_COMMAND} -E make_directory ${res}/settings/10005
  COMMAND quorvel_sign_config ${PROJECT_SOURCE_DIR}/resources/app-config.json ${keys}/immutable_part.pub.der ${keys}/settings.pub.der
          ${res}/settings/10005/0
  DEPENDS quorvel_sign_config ${PROJECT_SOURCE_DIR}/resources/app-config.json ${keys}/immutable_part.pub.der ${keys}/settings.pub.der
  COMMENT "Signing the installer's configuration")
set(copied)
foreach(entry "validator.json:settings/10007/0" "feature-modules.json:settings/10008/0" "download.json:DOWNLOAD/10000/0"
              "com/appid.rgs:REGISTRY/101/0" "com/installer.rgs:REGISTRY/106/0" "com/installer.idl:TYPELIB/1/0")
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 file)
  list(GET parts 1 name)
  add_custom_command(OUTPUT ${res}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/${file} ${res}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/${file})
  list(APPEND copied ${res}/${name})
endforeach()
set(key_resources)
foreach(entry "immutable_part.der:IMMUTABLE_PART" "settings.der:SETTINGS" "settings.pub.der:SETTINGS_PUBLIC"
              "publishers.der:PUBLISHERS")
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 file)
  list(GET parts 1 name)
  add_custom_command(OUTPUT ${res}/KEY/${name}/0
    COMMAND ${CMAKE_COMMAND} -E make_directory ${res}/KEY/${name}
    COMMAND ${OPENSSL_PROGRAM} base64 -A -in ${keys}/${file} -out ${res}/KEY/${name}/0
    DEPENDS ${keys}/${file})
  list(APPEND key_resources ${res}/KEY/${name}/0)
endforeach()

# The user interface: resources/ui/** and resources/l10n/** as UI-DATA/<path>/0,
# the catalogues compiled from their .po sources.
find_program(MSGFMT_PROGRAM msgfmt REQUIRED)
file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/resources ${PROJECT_SOURCE_DIR}/resources/ui/* ${PROJECT_SOURCE_DIR}/resources/l10n/*)
set(ui_data)
foreach(file IN LISTS ui_sources)
  if(file MATCHES "\\.po$")
    string(REGEX REPLACE "\\.po$" ".mo" name ${file})
    set(make ${MSGFMT_PROGRAM} -o ${res}/UI-DATA/${name}/0 ${PROJECT_SOURCE_DIR}/resources/${file})
  else()
    set(name ${file})
    set(make ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/${file} ${res}/UI-DATA/${name}/0)
  endif()
  add_custom_command(OUTPUT ${res}/UI-DATA/${name}/0
    COMMAND ${CMAKE_COMMAND} -E make_directory ${res}/UI-DATA/${name}
    COMMAND ${make}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/${file})
  list(APPEND ui_data ${res}/UI-DATA/${name}/0)
endforeach()

# The pages' fonts come from Debian's font packages (see resources/FONTS.md).
set(font_sources
  "roboto-regular.ttf:/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
  "roboto-bold.ttf:/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf"
  "roboto-light.ttf:/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Light.ttf"
  "roboto-italic.ttf:/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Italic.ttf"
  "poppins-medium.ttf:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
  "poppins-bold.ttf:/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
foreach(entry IN LISTS font_sources)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 file)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The font ${file} is missing: run scripts/setup.sh")
  endif()
  add_custom_command(OUTPUT ${res}/UI-DATA/ui/fonts/${name}/0
    COMMAND ${CMAKE_COMMAND} -E make_directory ${res}/UI-DATA/ui/fonts/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${file} ${res}/UI-DATA/ui/fonts/${name}/0
    DEPENDS ${file})
  list(APPEND ui_data ${res}/UI-DATA/ui/fonts/${name}/0)
endforeach()

# The icon 501 (the window's and the tray's), drawn by the build.
find_program(QUORVEL_PYTHON python3 REQUIRED)
set(icon_files ${res}/GROUP_ICON/501/0 ${res}/ICON/1/0 ${res}/ICON/2/0 ${res}/ICON/3/0)
add_custom_command(OUTPUT ${icon_files}
  COMMAND ${QUORVEL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/make_icon.py ${res}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/make_icon.py)
list(APPEND ui_data ${icon_files})

add_custom_target(installer_resources DEPENDS ${res}/settings/10005/0 ${copied} ${key_resources} ${ui_data})
set(QUORVEL_INSTALLER_RESOURCES ${res})
set(QUORVEL_INSTALLER_RESOURCE_FILES ${res}/settings/10005/0 ${copied} ${key_resources} ${ui_data})

# Links PROGRAM (an executable target) as bin/NAME and gives it, after each
# link, the installer's resources, version record and signature; TARGET builds
# it. A change of the resources or the signing material links it again.
function(quorvel_add_installer_executable program name target)
  get_filename_component(stem ${name} NAME_WE)
  get_filename_component(suffix ${name} EXT)
  set_target_properties(${program} PROPERTIES OUTPUT_NAME ${stem} SUFFIX "${suffix}"
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${QUORVEL_INSTALLER_RESOURCE_FILES}
                                                              ${QUORVEL_SIGNING_CERT} ${QUORVEL_SIGNING_KEY})
  # The debug sections go into NAME.debug beside the program: they are a large part of the file, which every
  # start checks whole and the installed copy writes and syncs whole. A shipped program names that file
  # alone, as debuggers expect. The checked builds name it by a path that leads there from any folder of the
  # host, so that the sanitizers' reports of the program and of every copy of it still name files and lines.
  if(QUORVEL_SANITIZE OR QUORVEL_TSAN)
    set(link_debug_file
      COMMAND ${QUORVEL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/debug_link.py $<TARGET_FILE:${program}>.debug
              $<TARGET_FILE:${program}>.debuglink
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-section .gnu_debuglink=$<TARGET_FILE:${program}>.debuglink
              $<TARGET_FILE:${program}>)
  else()
    set(link_debug_file
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${program}>.debug
              $<TARGET_FILE:${program}>)
  endif()
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${program}> $<TARGET_FILE:${program}>.debug
    ${link_debug_file}
    COMMENT "Moving the debug sections of ${name} into ${name}.debug")
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND winsim_tool rc add $<TARGET_FILE:${program}> ${QUORVEL_INSTALLER_RESOURCES}
    COMMAND winsim_tool rc version $<TARGET_FILE:${program}> ${PROJECT_VERSION} "ProductName=Quorvel 20"
            "FileDescription=Quorvel 20 Installer" "OriginalFilename=Quorvel20.exe"
    COMMAND winsim_tool sign $<TARGET_FILE:${program}> ${QUORVEL_SIGN_ARGS}
    COMMENT "Adding the installer's resources to ${name} and signing it")
  add_dependencies(${program} winsim_tool installer_resources quorvel_signing_material)
  # Outside the checked builds the C++ runtime goes into the program: the shared one is relocated symbol by
  # symbol at every start, a fifth of a tool run's instructions. Its archive comes first on the line, so that
  # the standard facets are its own and not the copies in the Boost.Locale archive, which would bring the
  # Unicode libraries with them. The cryptography, SQLite and HTML parser archives go in the same way: loading
  # their shared libraries maps them and copies on write every page the loader relocates, which costs a start
  # more than all the program's own work (libzip, which needs the cryptography library too, is loaded only
  # with the first archive read or written). The program is linked at a fixed address for the same reason: a
  # position-independent one has tens of thousands of pointers in its tables adjusted at every start.
  if(NOT QUORVEL_SANITIZE AND NOT QUORVEL_TSAN)
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc -no-pie
                        "SHELL:-Wl,-Bstatic -lstdc++ -lcrypto -lsqlite3 -lgumbo -Wl,-Bdynamic")
  endif()
  quorvel_link_archives(${program})
  add_custom_target(${target} ALL DEPENDS ${program})
endfunction()

# Appends the installer's resources to a test program after each link, so
# that it reads its configuration, rules and keys as the installer does.
function(quorvel_add_installer_resources target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND winsim_tool rc add $<TARGET_FILE:${target}> ${QUORVEL_INSTALLER_RESOURCES})
  add_dependencies(${target} winsim_tool installer_resources)
endfunction()
