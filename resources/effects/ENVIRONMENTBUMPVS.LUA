-- EnvironmentBumpVS: vertex shaders of the reflecting and shining looks, which need the eye ray
-- besides what BumpVS gives every look. Needs BumpVS.

function EnvironmentBumpVertexShader(look)
  look.eye = true
  return BumpVertexShader(look)
end
