// One frame as the server sends it (python/quelto/view/frame_message.py): the magic "QLV1", the byte
// length of a JSON text and the point count (uint32, little-endian), the JSON text (padded to 4 bytes),
// then float32 positions (x, y, z per point) and one float32 array per name in details.attributes (among
// them compensated_velocity and moving, 1 or 0, both NaN when details.ego_velocity is null).

const MAGIC = "QLV1";
const PREFIX_BYTES = 12;
const textDecoder = new TextDecoder();

export function decodeFrame(buffer) {
  const magic = String.fromCharCode(...new Uint8Array(buffer, 0, 4));
  if (magic !== MAGIC) throw new Error(`not a frame message (magic ${JSON.stringify(magic)})`);
  const prefix = new DataView(buffer, 0, PREFIX_BYTES);
  const textBytes = prefix.getUint32(4, true);
  const count = prefix.getUint32(8, true);
  const details = JSON.parse(textDecoder.decode(new Uint8Array(buffer, PREFIX_BYTES, textBytes)));
  let offset = PREFIX_BYTES + textBytes;
  const positions = new Float32Array(buffer, offset, 3 * count);
  offset += positions.byteLength;
  const attributes = {};
  for (const name of details.attributes) {
    attributes[name] = new Float32Array(buffer, offset, count);
    offset += 4 * count;
  }
  return { details, count, positions, attributes };
}
