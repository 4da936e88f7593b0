# The parts that the package carries, in its order: the folder in the package (the host matches
# it exactly, case included) | the preset that builds the part | the part's file. Read by the
# commands that build, pack and check them.
PARTS=(
  "Windows|win32|ZRQDiscRecording.dll"
  "Windows x86-64|win64|ZRQDiscRecording.dll"
  "Linux X86|linux-x86|ZRQDiscRecording.so"
  "Linux x86-64|linux-x86-64|ZRQDiscRecording.so"
  "Linux ARM|linux-arm|ZRQDiscRecording.so"
  "Linux arm64|linux-arm64|ZRQDiscRecording.so"
)
PART_PRESETS=()
for part in "${PARTS[@]}"; do
  preset="${part#*|}"
  PART_PRESETS+=("${preset%%|*}")
done
unset part preset
