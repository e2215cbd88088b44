// The development service's control routes (/__control/...), shared by the
// browser and the real-window journeys. Throws with the service's error text.
export async function serviceControl(origin, method, sub, body) {
  const res = await fetch(`${origin}/__control${sub}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  })
  const json = await res.json()
  if (!res.ok) throw new Error(`control ${method} ${sub}: ${json.error}`)
  return json
}
